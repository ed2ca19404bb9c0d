#pragma once
// The five library units, registered in this order. Internal to
// services/script/lib/.
#include "services/script/native.h"

namespace pelk::scriptlib {

extern const script::UnitTable kSystemUnit;
extern const script::UnitTable kWindowsUnit;
extern const script::UnitTable kSysUtilsUnit;
extern const script::UnitTable kClassesUnit;
extern const script::UnitTable kStringUtilsUnit;

}  // namespace pelk::scriptlib

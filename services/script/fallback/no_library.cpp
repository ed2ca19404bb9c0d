// Built only while services/script/lib/ holds no sources.
#include "services/script/native.h"

namespace pelk::script {

std::span<const UnitTable* const> LibraryUnits() { return {}; }

}  // namespace pelk::script

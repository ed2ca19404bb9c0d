/*
 * Returns the five library unit tables as a span over one static array, so every caller gets the
 * same order and addresses; the library cache keys on those pointers.
 */
#include "services/script/lib/units.h"

namespace pelk::script {

std::span<const UnitTable* const> LibraryUnits() {
  static const UnitTable* const kUnits[] = {&scriptlib::kSystemUnit, &scriptlib::kWindowsUnit,
                                            &scriptlib::kSysUtilsUnit, &scriptlib::kClassesUnit,
                                            &scriptlib::kStringUtilsUnit};
  return kUnits;
}

}  // namespace pelk::script

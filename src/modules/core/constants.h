#pragma once
// The build constants: the version, the upload's retry limit and the HTTP time limit, the platform's system fonts
// and the product fields asked of the back office.

#include <string>

#include "version.h"

namespace constants {

inline const std::string version = BRINDLE_VERSION;
inline constexpr int MAXRETRIES = 5;
inline constexpr int httpTimeout = 300;

// The platform's system fonts.
inline const std::string systemFont = "DejaVu Sans";
inline const std::string systemFontBold = "DejaVu Sans Bold";

inline const std::string pluFieldsList =
    "price1l1,randomcode,name,plu,casesize,supplier1CaseCost,supplier2CaseCost,supplier3CaseCost,supplier4CaseCost,"
    "supplier1,supplier2,supplier3,supplier4,supplier1UnitCost,supplier2UnitCost,supplier3UnitCost,"
    "supplier4UnitCost,outercode";

}  // namespace constants

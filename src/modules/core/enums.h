#pragma once
// The enumerations. Their values are numbers in job files and in the back office's addresses, so they stay
// plain integers; each enumeration has a namespace of its own because their member names overlap (Order).

namespace Enums {

namespace JobTypes {
enum Value : int { StockTake = 1, ProductCheck = 2, Delivery = 3, Order = 4, Wastage = 5 };
inline constexpr Value all[] = {StockTake, ProductCheck, Delivery, Order, Wastage};
}  // namespace JobTypes

namespace ListTypes {
enum Value : int { Order = 1, Supplier = 2, Site = 3 };
}

namespace GetData {
enum Value : int { PLUs = 1, Orders = 2, Suppliers = 3, CaseSizes = 4, FindStock = 5, NonPLU = 6, Sites = 7 };
inline constexpr Value all[] = {PLUs, Orders, Suppliers, CaseSizes, FindStock, NonPLU, Sites};
}  // namespace GetData

}  // namespace Enums

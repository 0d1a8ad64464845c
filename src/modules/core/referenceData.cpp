/*
 * Fills the per-kind lookup tables and the empty data store at start-up and drops them at the end;
 * a new kind needs an entry in each of the three tables, all keyed by the same GetData value.
 */
#include "modules/core/referenceData.h"

#include <utility>

#include "modules/core/enums.h"

namespace referenceData {

void start() {
    stop();
    using namespace Enums;
    record.getDataMethods = {{GetData::PLUs, "products/PLUList2"},       {GetData::Orders, "stock/OrderList"},
                             {GetData::Suppliers, "stock/SupplierList"}, {GetData::CaseSizes, "stock/CaseList"},
                             {GetData::FindStock, "stock/FindStock"},    {GetData::NonPLU, "products/nonPLU"},
                             {GetData::Sites, "sites/sitesList"}};
    record.onlyInHeadOffice = {{GetData::PLUs, false},      {GetData::Orders, false},    {GetData::Suppliers, false},
                               {GetData::CaseSizes, false}, {GetData::FindStock, false}, {GetData::NonPLU, true},
                               {GetData::Sites, true}};
    record.dataFileName = {{GetData::PLUs, "PLUs.json"},
                           {GetData::Orders, "OrderList.json"},
                           {GetData::Suppliers, "SupplierList.json"},
                           {GetData::CaseSizes, "CaseList.json"},
                           {GetData::FindStock, "FoundStock.json"},
                           {GetData::NonPLU, "NonPLU.json"},
                           {GetData::Sites, "SiteList.json"}};
    // An empty object, not nullopt, marks a kind as not loaded yet, since nullopt stands for a
    // missing file.
    for (auto k : GetData::all) record.data[k] = nlohmann::ordered_json::object();
}

// The old contents move into a local and are destroyed when it goes out of scope, with record
// already empty by then.
void stop() { Record gone = std::exchange(record, Record{}); }

}  // namespace referenceData

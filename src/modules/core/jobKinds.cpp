/*
 * Builds the per-kind lookup tables in one shared record and resets them by swapping in an empty
 * one. Callers read the record directly, so start() has to run before the first lookup.
 */
#include "modules/core/jobKinds.h"

#include <utility>

#include "modules/core/enums.h"

namespace jobKinds {

void start() {
    // Clearing first makes a repeated start() safe to reason about: maxThingSize is filled key by
    // key below and would otherwise keep older entries.
    stop();
    using namespace Enums;
    record.filePrefix = {{JobTypes::StockTake, "ST"},
                         {JobTypes::ProductCheck, "PC"},
                         {JobTypes::Delivery, "DL"},
                         {JobTypes::Order, "OR"},
                         {JobTypes::Wastage, "WA"}};
    record.URLFunctionNames = {{JobTypes::StockTake, "StockTake"},
                               {JobTypes::ProductCheck, "ProductCheck"},
                               {JobTypes::Delivery, "Delivery"},
                               {JobTypes::Order, "Order"},
                               {JobTypes::Wastage, "Wastage"}};
    for (auto k : JobTypes::all) record.maxThingSize[k] = 500;
    record.refFieldNames = {{JobTypes::StockTake, "reference"},
                            {JobTypes::ProductCheck, ""},
                            {JobTypes::Delivery, "dNote"},
                            {JobTypes::Order, "notes"},
                            {JobTypes::Wastage, "notes"}};
}

// The old maps are destroyed at the end of this function, when record already holds the empty
// ones.
void stop() { Record gone = std::exchange(record, Record{}); }

}  // namespace jobKinds

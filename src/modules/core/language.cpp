/*
 * Maps numeric ids to fixed English texts held in one constant map. The map is built on the first
 * call of table() and then shared by every later call, and get() looks ids up in it and makes a
 * visible substitute for an unknown one.
 */
#include "modules/core/language.h"

namespace language {

// The ids have gaps, for example 8 to 10. A repeated id still compiles, but the map keeps only one
// of its texts, so check that a number is free before adding it.
const std::map<int, std::string>& table() {
    // Texts that a value follows on the screen end in a space; the space belongs to the text.
    static const std::map<int, std::string> texts{
        {1, "Stock Take"},
        {2, "Product Check"},
        {3, "Delivery"},
        {4, "Order"},
        {5, "Wastage"},
        {6, "Options"},
        {7, "Communications"},
        {11, "View List"},
        {15, "Cases"},
        {16, "Units"},
        {17, "Price"},
        {19, "Request SEL"},
        {20, "Total"},
        {21, "Find Stock"},
        {22, "Barcode"},
        {23, "Camera"},
        {24, "Delete"},
        {25, "Edit"},
        {30, "Get data"},
        {31, "Send data"},
        {33, "Yes"},
        {34, "No"},
        {40, "Select Order"},
        {41, "Create New"},
        {42, "Select Supplier"},
        {43, "None"},
        {44, "Select Site"},
        {52, "TAK: "},
        {53, "Site: "},
        {54, "Convert UPC: "},
        {55, "Enable Camera: "},
        {56, "Alpha random codes: "},
        {57, "Search record numbers: "},
        {58, "Show site selector: "},
        {59, "Device Name: "},
        {60, "Add Device"},
        {61, "Device Added"},
        {62, "Device Authorised"},
        {63, "Version: "},
        {64, "Set Password"},
        {65, "Error"},
        {66, "Unknown Error"},
        {69, "Enter password"},
        {70, "Done"},
        {71, "OK"},
        {72, "Cancel"},
        {96, "Email Logs"},
        {97, "ESC"},
        {98, "Are you sure you want to delete this "},
        {101, "I:"},
        {102, "C:"},
        {105, "New"},
        {110, "Allow Invalid Check Digit: "},
        {111, "Price Check Only: "},
        {112, "Terminal Access Key"},
        {113, "Device Name"},
        {114, "Site"},
        {115, "Enable TCP Scanning: "},
        {116, "Scanner Port: "},
        {117, "Scanner Port"},
        {118, "Scan sound: "},
        {119, "Product not found"},
        {120, "Lines: "},
        {121, "Counted: "},
        {229, "Incorrect password"},
    };
    // The map is a local static, so the returned reference outlives the call.
    return texts;
}

// Returns a copy that the caller may extend. With find() a miss adds nothing: get(1) gives "Stock
// Take", while get(8) gives "langID 8".
std::string get(int id) {
    const auto& t = table();
    if (auto it = t.find(id); it != t.end()) return it->second;
    return "langID " + std::to_string(id);
}

}  // namespace language

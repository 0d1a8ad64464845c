#pragma once
// What the saved job screens (the list, the job view and its two editors) share: how a field reads on a screen,
// the kind a screen was opened for, the list rows and the value fields.

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/ui/display/Text.h"
#include "platform/ui/widgets/Button.h"
#include "platform/ui/widgets/TableView.h"

namespace scenes::savedJobs {

// A field as a label shows it: a text as it is, a number as its text, anything else (absent included) as "".
std::string textOf(const nlohmann::ordered_json& record, const char* field);
std::string textOf(const nlohmann::ordered_json& value);

// The jobType parameter of a screen; 0 when it is missing or not a whole number.
int jobTypeOf(const nlohmann::ordered_json& params);

// What the job view is shown with: the job's kind and its queue entry's time stamp as the entry holds it (a file is
// named by it only when it is a whole number of at least 0). It travels as SceneOptions::params (toParams), the form
// the scene chain stores for the return from an editor, and is read back once (of).
struct JobViewParams {
    int jobType = 0;
    nlohmann::ordered_json timestamp;

    nlohmann::ordered_json toParams() const;
    static JobViewParams of(const nlohmann::ordered_json& params);
};

// What the two editors are shown with: the view's kind and time stamp, the job record they change and save
// (target), and for the line editor the line's number as given (counted from 1) and the line itself.
struct JobEditParams {
    int jobType = 0;
    nlohmann::ordered_json timestamp;
    nlohmann::ordered_json target = nlohmann::ordered_json::object();  // a record; anything else reads as {}
    nlohmann::ordered_json itemData;                                   // null: none
    nlohmann::ordered_json itemNumber;                                 // null: none

    nlohmann::ordered_json toParams() const;
    static JobEditParams of(const nlohmann::ordered_json& params);
};

// The kind's name: the text whose id is its JobTypes value.
std::string kindName(int jobType);

// A line's count as the job view and the line editor read it: a number, 0 when absent or not a number.
nlohmann::ordered_json countOf(const nlohmann::ordered_json& line, const char* field);

// The product of a line, found by its plu through the record index; nothing when the line has no plu or the
// product list does not hold it (any more).
std::optional<nlohmann::ordered_json> productOf(const nlohmann::ordered_json& line);

// What a line shows in place of its product's name when the product is not in the product list.
std::string unknownProductName(const nlohmann::ordered_json& line);

// A value field of the editors: a white button with its label in the accent colour, accent-coloured while
// pressed, full width at the given top.
platform::widgets::ButtonOptions valueFieldOptions(const std::string& label, double top);

// The editors' title at the top left: "Edit", a space and the kind's name.
std::shared_ptr<platform::display::Text> editorTitle(int jobType);

// Where an editor's row number row (counting from 1) goes: rows 45 apart, the first 45 below the top.
double editorRowTop(int row);

// Writes an edited job back under its file name: its lines merged with consolidate, then the file replaced. With
// logSteps the line editor's "consolidating stockItems" and "storing this stocktake to disk" are logged. A file that
// cannot be written is said in an alert and logged; false then, and the file stays as it was.
bool writeJob(int jobType, const nlohmann::ordered_json& timestamp, nlohmann::ordered_json& job, bool logSteps);

}  // namespace scenes::savedJobs

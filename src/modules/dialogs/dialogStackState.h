#pragma once
// The dialog stack's state, kept up by the dialog stack (dlgs): the dialogs open, newest last, how many there are,
// and the dialog geometry of calcSizes. One record for the life of the application: start() makes it afresh and
// stop() wipes it; app::ModuleLifetime calls them, first to start and last to stop, so that whatever a dialog
// does as it goes finds every other record fresh, as it finds this one.

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace dlgs {
struct Dialog;
}

namespace dialogStack {

struct Record {
    std::vector<std::shared_ptr<dlgs::Dialog>> currentDialogs;
    int nDialogsOnScreen = 0;
    std::optional<double> dialogWidth, dialogHeight;
    double dialogX = 0, dialogY = 0;
};

inline Record record;

// The old record goes only once the fresh one is in place: what its dialogs do as they go finds a record.
inline void stop() { Record gone = std::exchange(record, Record{}); }
inline void start() { stop(); }

}  // namespace dialogStack

#pragma once
// Where the user exchanges data with the back office: "Get data" refreshes every kind of reference data, "Send
// data" uploads the queued jobs. Progress and results are shown by the activity indicator and the final alert.

#include "platform/SceneManager.h"

namespace scenes {

class Communications : public platform::Scene {
public:
    void create(platform::display::Group& view, const platform::SceneOptions& options) override;
};

// The six downloads of "Get data", in order; the products and suppliers completions rebuild their indexes.
void getAllData();

}  // namespace scenes

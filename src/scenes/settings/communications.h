#pragma once
// Where the user exchanges data with the back office: "Get data" refreshes every kind of reference data, "Send
// data" uploads the queued jobs. Progress and results are shown by the activity indicator and the final alert.

#include "platform/os/EventLoop.h"
#include "platform/ui/SceneManager.h"
#include "platform/ui/display/Text.h"
#include "scenes/common/guard.h"

namespace scenes {

class Communications : public platform::Scene {
public:
    void create(platform::display::Group& view, const platform::SceneOptions& options) override;
    void hide(platform::ScenePhase phase, platform::display::Group& view) override;
    void destroy(platform::display::Group& view) override;
    ~Communications() override { stopRefreshing(); }

private:
    // The quiet line under the buttons: how many jobs wait, when data last arrived, and the last press's note.
    void refreshStatus();
    void stopRefreshing();
    std::shared_ptr<platform::display::Text> m_status;
    std::string m_note;
    platform::TimerId m_refresh = 0;
    // Held while the screen is made: the end of a run it started reaches it only then.
    std::shared_ptr<ScreenState> m_state;
};

// How many jobs the upload queue holds, of every kind.
std::size_t jobsWaitingToBeSent();
// When reference data was last received: the newest of the reference files' times, "never" without any.
std::string dataLastReceived();

// The six downloads of "Get data", in order; the products, suppliers and sites completions rebuild their indexes,
// and when all six succeeded the sites completion confirms what was received (receivedConfirmation).
void getAllData();
// "Received 120 products, 3 orders, 12 suppliers and 5 sites.", from the data held now.
std::string receivedConfirmation();

}  // namespace scenes

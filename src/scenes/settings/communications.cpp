#include "scenes/settings/communications.h"

#include "modules/comms/brComms.h"
#include "modules/core/constants.h"
#include "modules/core/enums.h"
#include "modules/core/language.h"
#include "modules/core/theme.h"
#include "modules/core/uploadQueue.h"
#include "modules/data/brLib.h"
#include "modules/dialogs/dialogs.h"

#include <ctime>

#include "platform/os/Documents.h"
#include "platform/os/EventLoop.h"
#include "platform/os/Services.h"

namespace scenes {

using json = nlohmann::ordered_json;
using namespace platform;

void getAllData() {
    namespace GetData = Enums::GetData;
    // The indexes are rebuilt whatever the outcome: after a failure they come from the data still there, so they
    // stay as they were; after a success a new product scans at once, before the other downloads end.
    auto get = [](int kind, json query, std::function<void(int)> onComplete) {
        comms::Options o;
        o.jobType = kind;
        o.queryOptions = std::move(query);
        o.onComplete = std::move(onComplete);
        comms::GetDataFromFhw(std::move(o));
    };
    get(GetData::PLUs, json{{"requestedFields", constants::pluFieldsList}}, [](int outcome) {
        auto indexes = brLib::reIndexPLUs();
        g_tPLUByBarcode = std::move(indexes.byBarcode);
        g_tPLUByRecord = std::move(indexes.byRecord);
        g_tPLUByOuter = std::move(indexes.byOuter);
        // A new products file was stored and loaded: the next start-up maps its table instead of parsing it. The
        // snapshot is written on a thread of its own once this completion is over, so the screen never waits for it.
        if (outcome == 1) brLib::saveProductsSnapshot(indexes.barcodes);
    });
    get(GetData::Orders, json::object(), nullptr);
    get(GetData::Suppliers, json::object(), [](int) {
        auto indexes = brLib::reIndexSuppliers();
        g_tSupplierByReference = std::move(indexes.byReference);
        g_tSupplierByID = std::move(indexes.byID);
    });
    get(GetData::CaseSizes, json::object(), nullptr);
    get(GetData::NonPLU, json::object(), nullptr);
    // The site index follows the list just stored, so the main menu's site button names the site at once.
    get(GetData::Sites, json::object(), [](int outcome) {
        g_tSiteNumberIndex = brLib::reIndexSites();
        // The last download of the run: when every one succeeded, say what came.
        if (outcome == 1 && comms::waiting() == 0 && comms::messages().empty()) dlgs::showToast(receivedConfirmation());
    });
}

std::string receivedConfirmation() {
    namespace GetData = Enums::GetData;
    const auto count = [](int kind, const char* key) {
        const json* list = brLib::referenceList(kind, key);
        return list && list->is_array() ? list->size() : std::size_t{0};
    };
    const auto of = [](std::size_t n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    return "Received " + of(g_tPLUs ? g_tPLUs->size() : 0, "product", "products") + ", " +
           of(count(GetData::Orders, "postedOrders"), "order", "orders") + ", " +
           of(count(GetData::Suppliers, "supplierList"), "supplier", "suppliers") + " and " +
           of(count(GetData::Sites, "sites"), "site", "sites") + ".";
}

namespace {
// The status follows a run of either button without a hook into the request queue: the files' times and the queue
// are read again this often while the screen is in front.
constexpr std::int64_t kRefreshMs = 500;
}  // namespace

std::size_t jobsWaitingToBeSent() {
    std::size_t n = 0;
    if (!uploadQueue::record.tPendingUploads.is_object()) return 0;
    for (const auto& [prefix, entries] : uploadQueue::record.tPendingUploads.items())
        if (entries.is_array()) n += entries.size();
    return n;
}

std::string dataLastReceived() {
    const auto* documents = services().documents;
    std::optional<std::int64_t> newest;
    for (const char* file :
         {"PLUs.json", "OrderList.json", "SupplierList.json", "CaseList.json", "NonPLU.json", "SiteList.json"}) {
        const auto t = documents ? documents->modificationTime(file) : std::nullopt;
        if (t && (!newest || *t > *newest)) newest = t;
    }
    if (!newest) return "never";
    const std::time_t when = static_cast<std::time_t>(*newest);
    std::tm local{};
    if (!localtime_r(&when, &local)) return "never";
    char text[32];
    std::strftime(text, sizeof text, "%d/%m/%Y %H:%M", &local);
    return text;
}

void Communications::refreshStatus() {
    if (!m_status) return;
    const std::size_t jobs = jobsWaitingToBeSent();
    std::string text =
        "Jobs waiting to be sent: " + std::to_string(jobs) + "\nData last received: " + dataLastReceived();
    if (!m_note.empty()) text += "\n" + m_note;
    if (text != m_status->text()) m_status->setText(text);
}

void Communications::stopRefreshing() {
    if (m_refresh)
        if (auto* loop = services().loop) loop->cancel(m_refresh);
    m_refresh = 0;
}

void Communications::hide(ScenePhase phase, display::Group&) {
    if (phase == ScenePhase::Will) stopRefreshing();
}

void Communications::destroy(display::Group&) {
    stopRefreshing();
    m_state.reset();
    m_status.reset();
    m_note.clear();
}

void Communications::create(display::Group& view, const SceneOptions&) {
    m_note.clear();
    m_state = std::make_shared<ScreenState>();
    const double height = theme::record.requestedButtonHeight;
    const struct {
        int slot;
        int textId;
        const char* icon;  // none when empty
        bool sends;        // Send data: the upload starts on the press, its release is not used
    } entries[] = {{1, 30, "", false}, {2, 31, "images/send_data.png", true}};
    const double below = theme::record.visibleArea.y0 + (height + 2) * 2 + 2 * 2 + 8;
    for (const auto& e : entries) {
        auto o = brLib::getDefaultButtonOptions();
        o.label = language::get(e.textId);
        o.height = height;
        o.top = theme::record.visibleArea.y0 + (height + 2) * (e.slot - 1) + 2 * e.slot;
        const bool sends = e.sends;
        auto handler = [this, sends](widgets::Button&) {
            // What the press is about to do, said quietly; the run's own alerts stay as they are.
            if (sends && jobsWaitingToBeSent() == 0 && !comms::uploadRunning())
                m_note = "Nothing to send: no job is waiting";
            else
                m_note.clear();
            // The count of waiting jobs changes with the run's end: it is shown with the run's alert or note.
            if (sends)
                comms::SendStockData(guarded(m_state, [this](ScreenState&) { refreshStatus(); }));
            else
                getAllData();
            refreshStatus();
        };
        if (sends)
            o.onPress = handler;
        else
            o.onRelease = handler;
        auto button = widgets::Button::create(o);
        if (*e.icon) brLib::addIconToButton(e.icon, *button);
        view.insert(button);
    }
    display::TextOptions t;
    t.font = constants::systemFont;
    t.fontSize = 14;
    t.width = theme::record.visibleArea.width - 20;
    t.colour = theme::record.white;
    m_status = std::make_shared<display::Text>(t);
    m_status->setAnchor(display::Anchor::TopLeft);
    m_status->setPosition(theme::record.visibleArea.x0 + 10, below);
    m_status->setId("commsStatus");
    view.insert(m_status);
    refreshStatus();
    stopRefreshing();
    if (auto* loop = services().loop) m_refresh = loop->every(kRefreshMs, [this] { refreshStatus(); });
}

}  // namespace scenes

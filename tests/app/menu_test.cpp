// The main menu and the sub-menu: layout arithmetic, price-check-only mode, the site selector, and the return
// entries that Back follows.

#include <gtest/gtest.h>

#include "app/ScriptRunner.h"
#include "modules/core/enums.h"
#include "modules/core/language.h"
#include "modules/core/lib.h"
#include "modules/core/screenChain.h"
#include "modules/core/screens.h"
#include "modules/core/theme.h"
#include "platform/ui/display/Image.h"
#include "platform/ui/display/Stage.h"
#include "platform/ui/widgets/Button.h"
#include "scenes/common/scenes.h"
#include "support/TestApp.h"

#include <sstream>

using json = nlohmann::ordered_json;

namespace {

// In slot order from the top: the entry at index i belongs in slot i + 1, and the layout test
// computes each expected y from that index. Reordering this list therefore changes the geometry
// that is expected, not only the labels.
const std::vector<std::string> kMenu{"Stock Take", "Product Check", "Delivery",      "Order",
                                     "Wastage",    "Options",       "Communications"};

// Measures the last object that findText returns for the label. A label that is not found gives
// default bounds instead of a crash, so a missing button shows up as wrong numbers in the caller's
// expectations.
platform::display::Bounds boundsOf(test::TestApp& t, const std::string& text) {
    auto found = t.application().stage().findText(text);
    if (found.empty()) return {};
    return found.back()->contentBounds();
}

// A stand-in for a screen that a later part of the app provides, so that navigation to it can be followed.
struct Placeholder : platform::Scene {};

void addPlaceholders(test::TestApp& t) {
    for (const char* name : {"doThing", "showList", "productCheck", "options", "communications"})
        if (!t.application().scenes().hasScene(name))
            t.application().scenes().registerScene(name, [] { return std::make_unique<Placeholder>(); });
}

}  // namespace

TEST(MainMenu, SevenButtonsInTheirSlotsWithIcons) {
    test::TestApp t;
    auto& d = t.driver();
    // Seven equal slots share the 480 high screen and each gives up 4 to gaps, so h is about
    // 64.57.
    const double h = 480.0 / 7 - 4;
    for (std::size_t i = 0; i < kMenu.size(); ++i) {
        SCOPED_TRACE(kMenu[i]);
        ASSERT_TRUE(d.hasText(kMenu[i]));
        const auto b = boundsOf(t, kMenu[i]);
        const double slot = static_cast<double>(i + 1);
        // Neighbouring buttons start h + 4 apart. Slot 1 begins at 2, slot 2 at about 70.57 and
        // slot 7 at about 413.43, so the last button ends at 478 and leaves the same margin of 2
        // at the foot as at the top.
        EXPECT_DOUBLE_EQ(b.y, (h + 2) * (slot - 1) + 2 * slot);
        EXPECT_DOUBLE_EQ(b.height, h);
        EXPECT_DOUBLE_EQ(b.x, 2);
        EXPECT_DOUBLE_EQ(b.width, 314);
        // The cast holds only if the text lookup yields the button itself and not a text object
        // inside it. The icon count below relies on this, because it walks the button's direct
        // children.
        auto* button = dynamic_cast<platform::widgets::Button*>(t.application().stage().findText(kMenu[i]).back());
        ASSERT_NE(button, nullptr);
        int icons = 0;
        for (const auto& child : button->children())
            if (auto* image = dynamic_cast<platform::display::Image*>(child.get())) {
                EXPECT_TRUE(image->loaded()) << image->file();
                // The icon scales with the button: three quarters of its height, about 48.43 here.
                EXPECT_DOUBLE_EQ(image->contentBounds().width, h * 0.75);
                ++icons;
            }
        EXPECT_EQ(icons, 1);
    }
}

TEST(MainMenu, PriceCheckOnlyModeShowsTwoButtonsInSlotsTwoAndSix) {
    test::TestApp t;
    // The setting is written before driver() is first called, as in the other tests that need
    // options, so that the menu is built with it.
    t.writeDoc("configOptions.json", R"({"onlyPriceLookupMode": true})");
    auto& d = t.driver();
    std::vector<std::string> shown;
    for (const auto& label : kMenu)
        if (d.hasText(label)) shown.push_back(label);
    EXPECT_EQ(shown, (std::vector<std::string>{"Product Check", "Options"}));
    const double h = 480.0 / 7 - 4;
    // The two remaining entries keep the slots they have in the full menu and do not move up: slot
    // 2 starts at about 70.57 and slot 6 at about 344.86.
    EXPECT_DOUBLE_EQ(boundsOf(t, "Product Check").y, (h + 2) * 1 + 4);
    EXPECT_DOUBLE_EQ(boundsOf(t, "Options").y, (h + 2) * 5 + 12);
    // Where the hidden entries would be, nothing answers.
    addPlaceholders(t);
    d.tap(160, 20);
    d.tap(160, 470);
    EXPECT_EQ(t.application().scenes().currentName(), "mainMenu");
    EXPECT_TRUE(screenChain::record.sceneChain.empty());
}

TEST(MainMenu, ReturnEntriesLeadBackThroughTheSubMenu) {
    test::TestApp t;
    auto& d = t.driver();
    addPlaceholders(t);
    ASSERT_TRUE(d.tapText("Delivery"));
    EXPECT_EQ(t.application().scenes().currentName(), "subMenu");
    // Opening a screen pushes an entry for the one being left, with its parameters under "params".
    // The size is asserted first because the next lines index into the vector.
    ASSERT_EQ(screenChain::record.sceneChain.size(), 1u);
    EXPECT_EQ(screenChain::record.sceneChain[0].name, "mainMenu");
    EXPECT_EQ(screenChain::record.sceneChain[0].options, (json{{"params", json::object()}}));
    EXPECT_TRUE(d.hasText("Delivery"));
    EXPECT_TRUE(d.hasText("View List"));
    EXPECT_FALSE(d.hasText("Wastage"));

    ASSERT_TRUE(d.tapText("View List"));
    EXPECT_EQ(t.application().scenes().currentName(), "showList");
    ASSERT_EQ(screenChain::record.sceneChain.size(), 2u);
    EXPECT_EQ(screenChain::record.sceneChain[1].name, "subMenu");
    // The entry carries the job type as well as the scene name. Without it Back could reopen the
    // sub-menu but not know which kind to show.
    EXPECT_EQ(screenChain::record.sceneChain[1].options["params"]["jobType"], Enums::JobTypes::Delivery);

    d.keyName("back");
    EXPECT_EQ(t.application().scenes().currentName(), "subMenu");
    EXPECT_TRUE(d.hasText("Delivery"));  // the sub-menu of the same kind
    ASSERT_TRUE(d.tapText("Delivery"));
    EXPECT_EQ(t.application().scenes().currentName(), "doThing");
    // Two steps back, from doThing to the sub-menu and from there to the main menu. Each uses up
    // one entry, so the empty stack checked below shows that the earlier trip to the list left
    // nothing behind.
    d.keyName("back");
    d.keyName("back");
    EXPECT_EQ(t.application().scenes().currentName(), "mainMenu");
    EXPECT_TRUE(screenChain::record.sceneChain.empty());

    // Product Check and Options open their screens straight from the main menu.
    ASSERT_TRUE(d.tapText("Product Check"));
    EXPECT_EQ(t.application().scenes().currentName(), "productCheck");
    d.keyName("back");
    ASSERT_TRUE(d.tapText("Options"));
    EXPECT_EQ(t.application().scenes().currentName(), "options");
}

TEST(MainMenu, AScreenNotYetInTheBuildLeavesTheReturnStackAlone) {
    test::TestApp t;
    auto& d = t.driver();
    // Every screen of the main menu is in the build now; a screen another part brings later stands for them.
    scenes::openScreen("mainMenu", json::object(), "aScreenOfLaterWork", json::object());
    // The clock moves on before the checks, so a scene change that was merely put off would be
    // caught too.
    d.wait(1);
    EXPECT_EQ(t.application().scenes().currentName(), "mainMenu");
    EXPECT_TRUE(screenChain::record.sceneChain.empty());
    EXPECT_TRUE(test::TestApp::logContains("the aScreenOfLaterWork screen is not part of this build yet"));
}

TEST(MainMenu, SiteSelectorLabelAndTheButtonsBelowIt) {
    // The numbers have gaps on purpose of the cases below: 9 is absent, so its label falls back to
    // the bare number, while 3 is the third entry and must be matched by site_number and not by
    // position.
    const json sites = json::parse(R"({"sites": [{"site_number": 0, "site_name": "Head Office"},
                                                 {"site_number": 1, "site_name": "High Street"},
                                                 {"site_number": 3, "site_name": "Market Square"}]})");
    // Each case pairs the contents of configOptions.json with the label they should give. Where
    // withSites is false, no SiteList.json is written and the number itself is shown. Where the
    // settings leave out "site", the default resolves to site 1, High Street.
    struct Case {
        const char* name;
        const char* settings;
        bool withSites;
        const char* label;
    };
    const Case cases[] = {
        {"no site list", R"({"showSiteSelection": true, "site": 4})", false, "Site: 4"},
        {"the default text setting finds its site", R"({"showSiteSelection": true})", true, "Site: High Street"},
        {"a number finds its name", R"({"showSiteSelection": true, "site": 3})", true, "Site: Market Square"},
        {"a number that is not in the list", R"({"showSiteSelection": true, "site": 9})", true, "Site: 9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestApp t;
        t.writeDoc("configOptions.json", c.settings);
        if (c.withSites) t.writeDoc("SiteList.json", sites.dump());
        auto& d = t.driver();
        EXPECT_TRUE(d.hasText(c.label)) << ::testing::PrintToString(d.visibleTexts());
        const auto site = boundsOf(t, c.label);
        EXPECT_DOUBLE_EQ(site.y, 0);
        EXPECT_DOUBLE_EQ(site.height, 35);
        // The selector takes the top 35, so the seven slots share 445 and h drops to about 59.57.
        const double h = (480.0 - 35) / 7 - 4;
        EXPECT_DOUBLE_EQ(theme::record.requestedButtonHeight, h);
        EXPECT_DOUBLE_EQ(boundsOf(t, "Stock Take").y, 35 + 2);
        // Slot 7 starts at about 418.43 and ends at 478, the same foot as without the selector:
        // the buttons shrink and are not pushed off the screen.
        EXPECT_DOUBLE_EQ(boundsOf(t, "Communications").y, 35 + (h + 2) * 6 + 14);
    }
}

// The reduced height is kept in theme::record, which outlives the main menu. The sub-menu's button
// is therefore expected at about 59.57 and not the 64.57 of a menu without the selector.
TEST(MainMenu, TheSmallerButtonsOfTheSiteSelectorStayInForceForTheSubMenu) {
    test::TestApp t;
    t.writeDoc("configOptions.json", R"({"showSiteSelection": true, "site": 2})");
    auto& d = t.driver();
    addPlaceholders(t);
    ASSERT_TRUE(d.tapText("Order"));
    EXPECT_DOUBLE_EQ(boundsOf(t, "View List").height, (480.0 - 35) / 7 - 4);
}

TEST(ScriptedMode, RunsToTheEndOrStopsAtTheFailingLine) {
    // The status is 0 for a script that runs to its end and 1 for one that stops. A failure
    // message is matched as a substring, so a case need only give the telling part of it.
    struct Case {
        const char* script;
        int status;
        const char* failure;
    };
    const Case cases[] = {
        {"# a comment\n\nexpect-text \"Stock Take\"\ntap \"Wastage\"\nexpect-text \"View List\"\n"
         "expect-log \"showing scene subMenu\"\nkeyname back\nexpect-no-text \"View List\"\n"
         "type 42\nexpect-log \"handling key 4\"\nwait 100\nexpect-no-file nothing.json\n",
         0, ""},
        {"expect-text \"Stock Take\"\nexpect-text \"Nowhere\"\n", 1, "script:2: expect-text \"Nowhere\": no visible"},
        {"tap \"Nowhere\"\n", 1, "script:1: tap \"Nowhere\": no object a finger can reach shows exactly \"Nowhere\""},
        {"frobnicate\n", 1, "script:1: frobnicate: unknown command"},
        {"screenshot ../x.png\n", 1, "screenshot ../x.png: paths are not allowed, only a file name"},
        {"dump sub/x.json\n", 1, "dump sub/x.json: paths are not allowed"},
        {"screenshot x.jpg\n", 1, "usage: screenshot NAME.png"},
        {"keyname bakc\nexpect-text \"Stock Take\"\n", 1,
         "script:1: keyname bakc: the platform's key table has no key named \"bakc\""},
        {"expect-json nothing.json site 1\n", 1, "nothing.json is missing: it is not in the documents folder"},
        {"type a-b\n", 1, "cannot type '-'"},
        {"expect-log \"never said\"\n", 1, "no log line contains"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        test::TestApp fresh;
        auto& d = fresh.driver();
        // Every script gets a new app, since taps and key presses in one would otherwise change
        // the scene the next one starts from.
        app::ScriptRunner runner(d, fresh.root());
        std::istringstream in(c.script);
        std::string failure;
        EXPECT_EQ(runner.run(in, "script", &failure), c.status);
        EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
    }
}

// Every screen name written in the code is one the running app has registered, and shows under that name.
TEST(ScreenNames, EachNamesARegisteredScreen) {
    test::TestApp t;
    t.start();
    auto& manager = t.application().scenes();
    // The names come from the constants that the code navigates with, so a constant and a
    // registration that drift apart fail here and not at the first tap.
    for (const char* name :
         {screens::mainMenu, screens::subMenu, screens::doThing, screens::productCheck, screens::communications,
          screens::options, screens::showList, screens::showThing, screens::editHeader, screens::editThing,
          screens::findStockOverlay, screens::selectSomethingOverlay, screens::areYouSureOverlay,
          screens::cameraScannerOverlay})
        EXPECT_TRUE(manager.hasScene(name)) << name;
    EXPECT_EQ(manager.currentName(), screens::mainMenu);
}

// The job kind the sub-menu, the capture screen and the saved job list are shown with is a typed record; the
// sub-menu hands its own kind on to the screens it opens, and stores the record it was shown with for the return.
TEST(JobKindParams, TheKindTravelsAsItsRecord) {
    using scenes::JobKindParams;
    // Only a numeric jobType counts. The text "3" is not converted, and a missing key or
    // parameters that are not an object give an empty optional instead of an error.
    const struct {
        json params;
        std::optional<int> jobType;
    } cases[] = {
        {json{{"jobType", Enums::JobTypes::Delivery}}, Enums::JobTypes::Delivery},
        {json{{"jobType", "3"}}, std::nullopt},
        {json::object(), std::nullopt},
        {json::array(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params.dump());
        EXPECT_EQ(JobKindParams::of(c.params).jobType, c.jobType);
    }
    // An unset kind writes no jobType key at all, rather than a null, so the result equals an
    // empty object.
    EXPECT_EQ(JobKindParams{}.toParams(), json::object());
    EXPECT_EQ(JobKindParams{Enums::JobTypes::Order}.toParams(), (json{{"jobType", Enums::JobTypes::Order}}));

    test::TestApp t;
    t.start();
    platform::SceneOptions o;
    o.params = JobKindParams{Enums::JobTypes::Wastage}.toParams();
    t.application().scenes().gotoScene(screens::subMenu, o);
    t.driver().wait(1);
    // The label is looked up by its number in the language table, so the test does not depend on
    // the wording. The tap must lead to the saved job list.
    ASSERT_TRUE(t.driver().tapText(language::get(11)));
    EXPECT_EQ(t.application().scenes().currentName(), screens::showList);
    // Stops the test here if nothing was pushed, because back() on an empty vector is undefined.
    ASSERT_FALSE(screenChain::record.sceneChain.empty());
    EXPECT_EQ(screenChain::record.sceneChain.back().name, screens::subMenu);
    // Closes the round trip: the kind written by toParams() went through the scene options and the
    // return entry, and of() reads the same value back.
    EXPECT_EQ(JobKindParams::of(screenChain::record.sceneChain.back().options["params"]).jobType,
              Enums::JobTypes::Wastage);
}

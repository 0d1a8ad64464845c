/*
 * Shows and spins a busy indicator on the stage's top layer. The spinner group doubles as the
 * on/off state: switching on builds it and starts a repeating timer, switching off cancels the
 * timer and discards it, and asking for the state already held does nothing.
 */
#include "platform/ui/ActivityIndicator.h"

#include <cmath>

#include "platform/ui/display/Line.h"
#include "platform/ui/display/Rect.h"

namespace platform {

ActivityIndicator::ActivityIndicator(display::Stage& stage, EventLoop& loop) : m_stage(stage), m_loop(loop) {}

// The timer's callback captures this, so it must be cancelled before the object goes.
ActivityIndicator::~ActivityIndicator() { setActive(false); }

void ActivityIndicator::setActive(bool on) {
    if (on == active()) return;
    if (!on) {
        m_loop.cancel(m_timer);
        m_timer = 0;
        m_stage.topLayer().removeNow(m_spinner.get());
        m_spinner.reset();
        return;
    }
    const auto area = m_stage.visibleArea();
    m_spinner = std::make_shared<display::Group>();
    m_spinner->setId("activityIndicator");
    auto backdrop = std::make_shared<display::Rect>(64, 64, 10);
    backdrop->setAnchor(display::Anchor::Centre);
    backdrop->setFill(display::Colour{0, 0, 0, 0.6});
    m_spinner->insert(backdrop);
    auto spokes = std::make_shared<display::Group>();
    m_spinner->insert(spokes);
    // Twelve spokes, each fainter than the one before; turning the group by one spoke per step spins it.
    for (int i = 0; i < 12; ++i) {
        const double a = -i * M_PI / 6;  // the brightest spoke leads the turn
        auto spoke = std::make_shared<display::Line>(
            std::vector<display::Point>{{std::cos(a) * 10, std::sin(a) * 10}, {std::cos(a) * 22, std::sin(a) * 22}});
        // Opacity falls from 1 to about 0.15 at i = 11, so the last spoke still shows.
        spoke->setStroke({1, 1, 1, 1.0 - i / 13.0}, 4);
        spokes->insert(spoke);
    }
    m_spinner->setPosition(area.x + area.width / 2, area.y + area.height / 2);
    m_stage.topLayer().insert(m_spinner);
    m_step = 0;
    std::weak_ptr<display::Group> turning = spokes;
    // Twelve steps of 83 ms make a turn of about a second. The callback holds the spokes weakly,
    // so it does not keep them alive.
    m_timer = m_loop.every(83, [this, turning] {
        m_step = (m_step + 1) % 12;
        if (auto s = turning.lock()) s->setRotation(30.0 * m_step);
    });
}

}  // namespace platform

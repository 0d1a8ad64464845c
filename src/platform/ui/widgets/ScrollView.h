#pragma once
// A vertically scrolling area clipped to its box. Objects inserted into it are placed from the top-left corner of
// its content, which is scrollHeight tall or as tall as what was inserted, whichever is more. Dragging scrolls it,
// clamped to the content; a button inside still clicks on a plain tap and hands a drag over to the scroll view.

#include <memory>
#include <optional>
#include <string>

#include "platform/ui/display/Container.h"
#include "platform/ui/widgets/DragScroll.h"
#include "platform/ui/widgets/Scroller.h"

namespace platform::widgets {

struct ScrollViewOptions {
    double left = 0, top = 0;  // the top-left corner
    double width = 320, height = 480;
    std::string id;
    std::optional<display::Colour> backgroundColour;
    double scrollHeight = 0;
};

class ScrollView : public display::Container, public Scroller {
public:
    explicit ScrollView(ScrollViewOptions options);
    static std::shared_ptr<ScrollView> create(ScrollViewOptions options);

    std::string typeName() const override { return "scrollView"; }

    // Puts obj into the scrolled content; its position counts from the content's top-left corner.
    void insert(display::ObjectPtr obj);
    display::Group& content() { return *m_content; }

    // How far the content is scrolled: the content position shown at the top edge, 0 at the top.
    // scrollToY(y) shows content position y at the top edge, clamped to the content.
    double contentOffset() const { return m_offset; }
    void scrollToY(double y);
    // scrollHeight, or the bottom of the lowest inserted object when that is further down.
    double contentHeight() const;
    double maxScroll() const;
    void setScrollHeight(double h) { m_options.scrollHeight = h; }

    const ScrollViewOptions& options() const { return m_options; }

    void takeOverTouch(const display::TouchEvent& e) override;

private:
    bool handleTouch(const display::TouchEvent& e);
    void setOffset(double offset);

    ScrollViewOptions m_options;
    std::shared_ptr<display::Group> m_content;
    double m_offset = 0;
    DragScroll m_drag{*this};
};

}  // namespace platform::widgets

#pragma once
// The one way a callback that may outlive its screen reaches it: a prompt's completion, a picker's choice, a
// network answer, a timer, a key slot's handler. A screen keeps what it holds in a state record it owns alone; the
// callback holds the record weakly, so it does nothing once the scene manager has discarded the screen (a new
// screen made at the old one's address never hears it), nor once the screen has finished and is on its way out.

#include <memory>
#include <type_traits>
#include <utility>

namespace scenes {

// What every screen's state record has: finished is set once the screen is on its way out (its work saved, the
// next screen asked for), before the scene manager takes it away.
struct ScreenState {
    bool finished = false;
};

// fn(state, args...) while the screen still holds state and has not finished; nothing otherwise. fn takes the
// record (State&) or, when it hands the record on to callbacks of its own, its owner (const std::shared_ptr<State>&).
template <class State, class F>
auto guarded(const std::shared_ptr<State>& state, F fn) {
    static_assert(std::is_base_of_v<ScreenState, State>, "a guarded screen's state is a ScreenState");
    return [weak = std::weak_ptr<State>(state), fn = std::move(fn)](auto&&... args) {
        auto s = weak.lock();
        if (!s || s->finished) return;
        if constexpr (std::is_invocable_v<F&, State&, decltype(args)...>)
            fn(*s, std::forward<decltype(args)>(args)...);
        else
            fn(s, std::forward<decltype(args)>(args)...);
    };
}

// The same, with gone(args...) called instead when the screen has been discarded or has finished: for an answer
// whose loss the log should mention.
template <class State, class F, class Gone>
auto guarded(const std::shared_ptr<State>& state, F fn, Gone gone) {
    static_assert(std::is_base_of_v<ScreenState, State>, "a guarded screen's state is a ScreenState");
    return [weak = std::weak_ptr<State>(state), fn = std::move(fn), gone = std::move(gone)](auto&&... args) {
        auto s = weak.lock();
        if (!s || s->finished) {
            gone(std::forward<decltype(args)>(args)...);
            return;
        }
        if constexpr (std::is_invocable_v<F&, State&, decltype(args)...>)
            fn(*s, std::forward<decltype(args)>(args)...);
        else
            fn(s, std::forward<decltype(args)>(args)...);
    };
}

}  // namespace scenes

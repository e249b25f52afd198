#pragma once

#include <utility>

// The body of a property setter: stores `value` in `member` and emits `changed` on `object` when the two
// differ. Returns whether they did, for setters that have more to do after a change:
//   setIfChanged(this, m_busy, busy, &AuthPage::busyChanged);
template <typename Object, typename Member, typename Value, typename Owner>
bool setIfChanged(Object* object, Member& member, Value&& value, void (Owner::*changed)())
{
    if (member == value)
        return false;
    member = std::forward<Value>(value);
    (object->*changed)();
    return true;
}

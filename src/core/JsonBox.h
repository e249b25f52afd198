#pragma once

#include "core/Json.h"

#include <memory>

// A Json value that may be absent, kept on the heap: what std::optional<Json> is, for classes whose headers
// see only the forward declaration of Json. A Json member would make every file that includes such a header
// compile the whole JSON library; a JsonBox member needs it only where the value is used. Copies are deep.
class JsonBox
{
public:
    JsonBox() noexcept;
    JsonBox(const Json& value);
    JsonBox(Json&& value);
    JsonBox(const JsonBox& other);
    JsonBox(JsonBox&& other) noexcept;
    JsonBox& operator=(const JsonBox& other);
    JsonBox& operator=(JsonBox&& other) noexcept;
    JsonBox& operator=(const Json& value);
    JsonBox& operator=(Json&& value);
    ~JsonBox();

    // Holding an empty JSON array.
    static JsonBox array();

    bool has_value() const noexcept { return m_value != nullptr; }
    explicit operator bool() const noexcept { return has_value(); }
    void reset() noexcept;

    // Like std::optional, these require a value.
    Json& operator*() noexcept { return *m_value; }
    const Json& operator*() const noexcept { return *m_value; }
    Json* operator->() noexcept { return m_value.get(); }
    const Json* operator->() const noexcept { return m_value.get(); }

private:
    std::unique_ptr<Json> m_value;
};

/*
 * Defines JsonBox's members out of line, where the full JSON library is included, so its header
 * needs only the forward declaration. A copy allocates a new Json holding a deep copy of the other
 * value, while a move only hands over the pointer and leaves the source empty.
 */
#include "core/JsonBox.h"

#include <nlohmann/json.hpp>

JsonBox::JsonBox() noexcept = default;
JsonBox::JsonBox(const Json& value) : m_value(std::make_unique<Json>(value)) {}
JsonBox::JsonBox(Json&& value) : m_value(std::make_unique<Json>(std::move(value))) {}
// An empty source gives an empty copy rather than dereferencing a null pointer.
JsonBox::JsonBox(const JsonBox& other) : m_value(other ? std::make_unique<Json>(*other) : nullptr) {}
JsonBox::JsonBox(JsonBox&& other) noexcept = default;
JsonBox& JsonBox::operator=(JsonBox&& other) noexcept = default;
JsonBox::~JsonBox() = default;

JsonBox& JsonBox::operator=(const JsonBox& other)
{
    if (this != &other)
        m_value = other ? std::make_unique<Json>(*other) : nullptr;
    return *this;
}

JsonBox& JsonBox::operator=(const Json& value)
{
    // An existing value is assigned in place, so its allocation is reused.
    if (m_value)
        *m_value = value;
    else
        m_value = std::make_unique<Json>(value);
    return *this;
}

JsonBox& JsonBox::operator=(Json&& value)
{
    if (m_value)
        *m_value = std::move(value);
    else
        m_value = std::make_unique<Json>(std::move(value));
    return *this;
}

JsonBox JsonBox::array()
{
    return Json::array();
}

void JsonBox::reset() noexcept
{
    m_value.reset();
}

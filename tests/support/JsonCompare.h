#pragma once

#include "core/Json.h"

#include <QString>
#include <QTest>
#include <nlohmann/json.hpp>

// Compares two JSON values through their compact text, so a failure shows both documents.
#define QCOMPARE_JSON(actual, expected)                                                                      \
    QCOMPARE(QString::fromStdString(JsonUtil::compact(Json(actual))),                                        \
             QString::fromStdString(JsonUtil::compact(Json(expected))))

#pragma once
// Rows put into a test's table as the register or the server would have stored them.

#include "platform/db.h"

#include <QString>
#include <QVariantMap>

#include <gtest/gtest.h>

namespace tavro::test {

// Inserts one row: each key is a column, each value is bound (an invalid or null value stores
// NULL); the columns not named get their defaults.
::testing::AssertionResult insertRow(platform::DbConnection& db, const QString& table, const QVariantMap& values);

}  // namespace tavro::test

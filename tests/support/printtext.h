#pragma once

#include <QString>

#include <ostream>

// Qt texts in test failures as text. One definition for every test file that wants it: the test
// files of a program are compiled together, so two copies would collide.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

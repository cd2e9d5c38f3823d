#pragma once
// Small text routines shared by the whole program: cleaning of values read from tables, the
// reader of command-line words, two splitters of delimited lists, replacement without regard to
// case (template placeholders), cutting to a column's size, the text between two markers (the
// key in braces of a mail subject) and adding to a delimited list. They hold no state and write
// no log line; only fnGetRunValue and subAddToList can show a box (through the notifier).
//
// Lists keep the register's numbering: subSplitString fills its pieces from index 1 (index 0 is
// present and empty); subSplitTriples fills from the start index the caller gives.
// Texts of any length are handled; the older 32,767-character limit does not apply.

#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace tavro {

// Description used where a routine meets an argument it cannot work with.
inline constexpr const char* kInvalidArgumentText = "Invalid procedure call or argument";

// The text without leading and trailing spaces; tabs and line breaks are data and stay.
QString fnTrimSpaces(const QString& text);

// The text without leading and trailing blanks (spaces only); the empty text when what remains
// holds a NUL character anywhere.
QString fnTrimNoNull(const QString& text);
// The same for a value read from a table: a value without content (SQL NULL) gives empty text.
QString fnTrimNoNull(const QVariant& value);
inline QString fnTrimNoNull(const char* text) { return fnTrimNoNull(QString::fromUtf8(text)); }

// The mail addresses a setting that names recipients holds: its text split at each ';' and ',',
// each piece trimmed of blanks; a piece that is empty then names nobody. All blanks (what a
// fixed-length text column keeps for "empty") name nobody at all.
QStringList fnAddressList(const QString& text);

// The value of the word "[key=value]" in the text (as a rule the whole command line). The key is
// matched with exact case; the value runs to the next "]" and is not trimmed. Empty when the text
// is empty or holds no such word. When the "]" is missing, a box "Error Finding Runvalue " + text
// + CRLF + description is shown (OK) and the result is empty.
QString fnGetRunValue(const QString& text, const QString& key);

// Splits 'a,b,c;d,e,f' into three parallel lists. Items are the stretches between ";" (the rest
// after the last ";" is always an item, also when empty); each item is cut at its first two
// commas. The n items go to indexes start .. start+n-1. With start below 2 the lists are made
// anew with indexes 0 .. n; with start 2 or more they grow to hold index start+n-1 and keep
// their contents. An empty text makes each list a single empty element.
//
// Result: false when an item holds fewer than two commas (the items before it are stored; the
// caller reports kInvalidArgumentText) or when start is negative (lists untouched); true else.
[[nodiscard]] bool subSplitTriples(const QString& text, QStringList& firsts, QStringList& seconds, QStringList& thirds,
                                   int start);

// Replaces every occurrence of sought (compared without regard to case) by the replacement in
// one pass from left to right; a replacement is not searched again. An empty sought text
// changes nothing. Should the replacement fail, the text becomes empty.
void subReplaceNoCase(QString& text, const QString& sought, const QString& replacement);

// The Boolean of a stored or written value: a yes/no value, a number (non-zero is true; a text
// may write it as "&H" and hexadecimal digits, or with a "D" exponent) or the words True/False
// (any case, blanks around them ignored). Nothing for a value without content or a text that is
// no Boolean. Every flag whose text people or other programs write (settings tables, option
// files) goes through it; the yes/no columns the program stores itself are read with
// DbConnection::fromDbBool.
std::optional<bool> fnToBoolean(const QVariant& value);

// The message as a log line writes it: control characters (CR, LF, other C0 controls but TAB,
// DEL and the Unicode line and paragraph separators) replaced by visible escapes such as "\n",
// so one message is always one line and can't forge others. The daily log and ErrorLog.txt
// both write through it.
QString fnLogSafeText(const QString& message);

// The value's first size characters, as text, when size is above 0 and the value's text is
// longer; otherwise the value unchanged (a null value passes unchanged).
QVariant fnTruncToFieldSize(const QVariant& value, int size);

// The text between the start marker and the next end marker (both found without regard to case).
// The value starts one character after where the start marker begins (markers are one
// character), or at the first character without a start marker. Empty when no end marker
// follows, and for a text of two characters or fewer.
QString fnReturnBetween(const QString& text, const QString& startMarker, const QString& endMarker);

// Appends item to the delimited list unless the item is empty or already listed (without regard
// to case). With maxLength above 0, an addition that would bring the list's length plus the
// item's length (delimiter not counted) to maxLength or more is refused with the box
// "Addition will make entry too long" (exclamation icon, no title of its own).
void subAddToList(QString& list, const QString& item, const QString& delimiter, int maxLength);

// Splits the text at the delimiter (one character, compared without regard to case; a longer
// delimiter never matches). pieces becomes: index 0 empty and unused, then the pieces from
// index 1 in order; empty pieces between delimiters are kept, an empty rest after the last
// delimiter is not. A text without the delimiter, the empty text included, gives exactly one
// piece: the whole text.
void subSplitString(const QString& text, const QString& delimiter, QStringList& pieces);

}  // namespace tavro

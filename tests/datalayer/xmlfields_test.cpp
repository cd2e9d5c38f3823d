/*
 * Checks how text is encoded for XML and how typed fields are appended to a DOM tree, with two
 * tables of named cases and a few single tests. The coding table sends a string through escaping
 * or unescaping and compares the whole result. The field table gives each case a fresh root and
 * checks the returned element against the root's children. The single tests cover writing and
 * re-reading, unusual parents and the process-wide DOM policy.
 */
#include "datalayer/xmlfields.h"

#include <QDate>
#include <QDateTime>
#include <QDomImplementation>
#include <QTime>

#include <gtest/gtest.h>
#include <ostream>

namespace {

// ---------------------------------------------------------------------------------------------
// fnXMLEscape / fnXMLUnescape

enum class Coding { Escape, Unescape };

// The label ends up in the test's name, so it must be unique within the table and hold only
// letters, digits and underscores, or GoogleTest rejects it.
struct CodingCase {
    const char* label;
    Coding coding;
    QString input;
    QString expected;
};

class XmlCodingTest : public ::testing::TestWithParam<CodingCase> {};

TEST_P(XmlCodingTest, Codes)
{
    const CodingCase& c = GetParam();
    const QString result = c.coding == Coding::Escape ? tavro::fnXMLEscape(c.input) : tavro::fnXMLUnescape(c.input);
    EXPECT_EQ(result, c.expected);
}

// Escaping first decodes what is already encoded, so "a&lt;b" comes out unchanged. An ampersand is
// then encoded only with a blank on both sides: "R&amp;D" becomes "R&D" and stays so. In "a & & b"
// the first match uses up the blank the second ampersand would need, so just one is replaced. An
// exclamation mark does not survive a round trip, as unescaping leaves "&exclamation;" alone. The
// pound literal is split because "\xA3" followed directly by 5 would be read as one longer hex
// escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, XmlCodingTest,
    ::testing::Values(
        CodingCase{"amp_with_blanks", Coding::Escape, "Tom & Jerry", "Tom &amp; Jerry"},
        CodingCase{"amp_without_blanks_stays", Coding::Escape, "R&D", "R&D"},
        CodingCase{"encoded_amp_decoded_first", Coding::Escape, "R&amp;D", "R&D"},
        CodingCase{"lt_and_blanks", Coding::Escape, "  a<b  ", "a&lt;b"},
        CodingCase{"not_encoded_twice", Coding::Escape, "a&lt;b", "a&lt;b"},
        CodingCase{"gt_quotes", Coding::Escape, "x>\"y\" 'z'", "x&gt;&quot;y&quot; &apos;z&apos;"},
        CodingCase{"exclamation", Coding::Escape, "Hello!", "Hello&exclamation;"},
        CodingCase{"exclamation_stays_encoded", Coding::Escape, "Hello&exclamation;", "Hello&exclamation;"},
        CodingCase{"pound", Coding::Escape,
                   QString::fromUtf8("\xC2\xA3"
                                     "5"),
                   "&#163;5"},
        CodingCase{"dollar", Coding::Escape, "$6", "&#36;6"},
        CodingCase{"adjacent_amps_not_overlapping", Coding::Escape, "a & & b", "a &amp; & b"},
        CodingCase{"tab_not_trimmed", Coding::Escape, "\tx", "\tx"},
        CodingCase{"exclamation_entity_kept", Coding::Unescape, "Hello&exclamation;", "Hello&exclamation;"},
        CodingCase{"numeric_exclamation", Coding::Unescape, "Hello&#33;", "Hello!"},
        CodingCase{"case_ignored", Coding::Unescape, "&LT;", "<"},
        CodingCase{"one_level_only", Coding::Unescape, "&amp;lt;", "&lt;"},
        CodingCase{"all_entities", Coding::Unescape, " &lt;&gt;&amp;&quot;&apos;&#163;&#36; ",
                   QString::fromUtf8("<>&\"'\xC2\xA3$")}),
    [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------------------------
// fnAddXMLField

struct FieldCase {
    const char* label;
    QString name;
    QVariant value;
    QString typeWord;
    // When false, the call must return a null element and leave the root without children;
    // fieldType and text are then not looked at.
    bool appended;
    QString fieldType;  // empty: no attribute expected
    QString text;  // the element's text content (the encoded text)
};

class AddXmlFieldTest : public ::testing::TestWithParam<FieldCase> {
protected:
    // GoogleTest builds a new fixture for each case, so the root starts without children and the
    // child counts below reflect one call alone.
    void SetUp() override
    {
        m_root = m_doc.createElement(QStringLiteral("PaymentRequest"));
        m_doc.appendChild(m_root);
    }

    QDomDocument m_doc;
    QDomElement m_root;
};

TEST_P(AddXmlFieldTest, Builds)
{
    const FieldCase& c = GetParam();
    QDomElement element = tavro::fnAddXMLField(m_doc, m_root, c.name, c.value, c.typeWord);

    if (!c.appended) {
        EXPECT_TRUE(element.isNull());
        EXPECT_FALSE(m_root.hasChildNodes());
        return;
    }
    ASSERT_FALSE(element.isNull());
    ASSERT_EQ(m_root.childNodes().size(), 1);
    // Equal DOM nodes are the same underlying node, so this shows that the returned element is the
    // one in the tree, not a copy.
    EXPECT_EQ(m_root.firstChild(), element);
    EXPECT_EQ(element.tagName(), c.name);
    // attribute() also gives an empty string for a missing attribute, so presence is checked
    // separately from the value.
    EXPECT_EQ(element.hasAttribute(QStringLiteral("Field_TYPE")), !c.fieldType.isEmpty());
    EXPECT_EQ(element.attribute(QStringLiteral("Field_TYPE")), c.fieldType);
    EXPECT_EQ(element.text(), c.text);
    EXPECT_EQ(element.hasChildNodes(), !c.text.isEmpty()) << "empty text must add no text node";
}

// Single-digit parts show the zero padding, and a day that differs from the month shows the
// day-first order: 07/05/2024 14:05:09.
const QDateTime kAt(QDate(2024, 5, 7), QTime(14, 5, 9));

// Null is refused for STRING and for an unknown type word, yet a DATETIME field is appended empty
// for null and for text that is no date. An unknown type word costs only the attribute, not the
// field. The sum 0.1 + 0.2 is stored as 0.30000000000000004 and must still read "0.3"; 2147483648
// is one more than a signed 32-bit integer holds.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddXmlFieldTest,
    ::testing::Values(
        FieldCase{"number_typed_string_lower_case", "PaymentAmount", 1234.5, "string", true, "STRING", "1234.5"},
        FieldCase{"double_reads_as_written", "Fee", 0.1 + 0.2, "DOUBLE", true, "DOUBLE", "0.3"},
        FieldCase{"date_typed_date", "Received", QDate(2024, 5, 7), "DATE", true, "DATETIME", "07/05/2024"},
        FieldCase{"datetime_typed_date", "Received", kAt, "Date", true, "DATETIME", "07/05/2024"},
        FieldCase{"datetime_typed_datetime", "Received", kAt, "DATETIME", true, "DATETIME", "07/05/2024 14:05:09"},
        FieldCase{"date_text_typed_datetime", "Received", QString("2024-05-07T14:05:09"), "datetime", true, "DATETIME",
                  "07/05/2024 14:05:09"},
        FieldCase{"null_datetime_appended_empty", "Decided", QVariant(), "DATETIME", true, "DATETIME", ""},
        FieldCase{"not_a_date_appended_without_text", "Decided", QString("soon"), "DATETIME", true, "DATETIME", ""},
        FieldCase{"long", "SubId", qint64(2147483648LL), "LONG", true, "LONG", "2147483648"},
        FieldCase{"integer", "Docs", 12, "Integer", true, "INTEGER", "12"},
        FieldCase{"boolean_true", "Paid", true, "BOOLEAN", true, "BOOLEAN", "True"},
        FieldCase{"boolean_false", "Paid", false, "boolean", true, "BOOLEAN", "False"},
        FieldCase{"empty_text", "Note", QString(""), "STRING", true, "STRING", ""},
        FieldCase{"blanks_only_text", "Note", QString("   "), "STRING", true, "STRING", ""},
        FieldCase{"unknown_type_word", "Amount", 25, "MONEY", true, "", "25"},
        FieldCase{"text_encoded", "Name", QString(" a<b & c! "), "STRING", true, "STRING",
                  "a&lt;b &amp; c&exclamation;"},
        FieldCase{"no_text_form_appended_without_text", "Map", QVariantMap{{"k", QVariant(1)}}, "STRING", true,
                  "STRING", ""},
        FieldCase{"null_string_refused", "Note", QVariant(), "STRING", false, "", ""},
        FieldCase{"sql_null_string_refused", "Note", QVariant(QMetaType::fromType<QString>()), "STRING", false, "", ""},
        FieldCase{"null_untyped_refused", "Note", QVariant(), "MONEY", false, "", ""},
        FieldCase{"invalid_name_refused", "1Amount", 5, "LONG", false, "", ""},
        FieldCase{"name_with_blank_refused", "Pay Amount", 5, "LONG", false, "", ""},
        FieldCase{"empty_name_refused", "", 5, "LONG", false, "", ""}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(AddXmlField, WrittenDocumentHoldsTheEncodedTextEscapedOnceMore)
{
    QDomDocument doc;
    QDomElement root = doc.createElement(QStringLiteral("Loopback"));
    doc.appendChild(root);
    ASSERT_FALSE(
        tavro::fnAddXMLField(doc, root, QStringLiteral("Value"), QStringLiteral("a<b"), QStringLiteral("STRING"))
            .isNull());

    // An indent of -1 adds no whitespace, so the element can be matched as one unbroken string.
    const QString written = doc.toString(-1);
    EXPECT_TRUE(written.contains(QStringLiteral("<Value Field_TYPE=\"STRING\">a&amp;lt;b</Value>")))
        << written.toStdString();

    // Parsing undoes only the level added on writing, from "a&amp;lt;b" to "a&lt;b"; a reader
    // needs fnXMLUnescape to get back to "a<b".
    QDomDocument reread;
    ASSERT_TRUE(reread.setContent(written));
    const QString content = reread.documentElement().firstChildElement(QStringLiteral("Value")).text();
    EXPECT_EQ(content, QStringLiteral("a&lt;b"));
    EXPECT_EQ(tavro::fnXMLUnescape(content), QStringLiteral("a<b"));
}

TEST(AddXmlField, DocumentAsParentTakesOneRootOnly)
{
    QDomDocument doc;
    // The null QString is accepted here, unlike the null variants in the table, so the refusal of
    // the second element below comes from the root already being there.
    QDomElement root = tavro::fnAddXMLField(doc, doc, QStringLiteral("Root"), QString(), QStringLiteral("STRING"));
    ASSERT_FALSE(root.isNull());
    EXPECT_EQ(doc.documentElement(), root);

    EXPECT_TRUE(tavro::fnAddXMLField(doc, doc, QStringLiteral("Second"), QString(), QStringLiteral("STRING")).isNull());
    EXPECT_EQ(doc.childNodes().size(), 1);
}

TEST(AddXmlField, ParentOfAnotherDocumentIsRefused)
{
    QDomDocument doc;
    QDomDocument other;
    QDomElement otherRoot = other.createElement(QStringLiteral("Other"));
    other.appendChild(otherRoot);

    EXPECT_TRUE(tavro::fnAddXMLField(doc, otherRoot, QStringLiteral("Field"), 1, QStringLiteral("LONG")).isNull());
    EXPECT_FALSE(otherRoot.hasChildNodes());

    QDomNode nullParent;
    EXPECT_TRUE(tavro::fnAddXMLField(doc, nullParent, QStringLiteral("Field"), 1, QStringLiteral("LONG")).isNull());
}

TEST(AddXmlField, LeavesTheDomNamePolicyAsItWas)
{
    // The policy is static and applies to the whole process, so a changed value would alter how
    // other code creates nodes. A refused and an accepted name are both tried before it is
    // compared.
    const auto before = QDomImplementation::invalidDataPolicy();
    QDomDocument doc;
    QDomElement root = doc.createElement(QStringLiteral("R"));
    doc.appendChild(root);
    (void)tavro::fnAddXMLField(doc, root, QStringLiteral("bad name"), 1, QStringLiteral("LONG"));
    (void)tavro::fnAddXMLField(doc, root, QStringLiteral("Good"), 1, QStringLiteral("LONG"));
    EXPECT_EQ(QDomImplementation::invalidDataPolicy(), before);
}

}  // namespace

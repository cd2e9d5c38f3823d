#pragma once
// The result of a routine that can fail: its value, or what went wrong (a kind and a text a
// person can read). The type is [[nodiscard]] and the build turns an ignored one into an error,
// so a failure can't be dropped on the way up. Reading the value of a failure (value(), * or ->)
// is a fault of the program: it logs the failure's text as fatal and aborts, never reading an
// empty value.
//
//     Outcome<qint32> n = fnCountDocs(sub);
//     if (!n)
//         return n.failure();            // hands the reason on to a caller of any Outcome<U>
//     use(*n);
//
//     Outcome<void> step() { ...; return Failure::of(Fault::File, "can't write " + path); }

#include <QString>

#include <optional>
#include <utility>

namespace tavro {

// What kind of thing went wrong; the text says the rest.
enum class Fault {
    Failed,  // anything else
    Refused,  // the input or a rule said no (a bad name, a sender not accepted, a duplicate)
    NotFound,  // a record, file or setting that should be there is not
    Database,  // a statement or connection failed
    File,  // a file or folder could not be read, written, moved or removed
    Mail,  // a mail could not be read, sent or filed
    TimedOut,  // a wait reached its limit
    Busy,  // another run holds what this one needs
    Deferred,  // it did not happen now and is held to happen later (a mail left queued in the Outbox)
    Damaged,  // what was read is broken or not what it claims to be (a cut-off or corrupt archive)
    WrongPassword,  // the password given does not open what it protects
    OverLimit,  // the input is over a limit set for it (too many entries or bytes to unpack)
    Undeliverable,  // the receiver refused this very item for good (a mail server's 5xx answer to a mail)
    Unanswered,  // it went out whole but its answer never came: the receiver may have it
};

struct Failure;
// Ends the program for a read of a failed Outcome's value: a fatal log line that names the failure,
// then abort.
[[noreturn]] void abortOnFailedRead(const Failure& failure);

struct Failure {
    Fault kind = Fault::Failed;
    QString text;

    static Failure of(Fault kind, QString text) { return Failure{kind, std::move(text)}; }
    static Failure of(QString text) { return Failure{Fault::Failed, std::move(text)}; }
    // The same failure with a step's name in front: "fnSaveDoc:" + text.
    Failure within(const QString& step) const { return Failure{kind, step + QLatin1Char(':') + text}; }
};

template <typename T> class [[nodiscard]] Outcome {
public:
    Outcome(T value) : m_value(std::move(value)) {}
    Outcome(Failure failure) : m_failure(std::move(failure)) {}
    static Outcome failed(QString text, Fault kind = Fault::Failed) { return Failure{kind, std::move(text)}; }

    [[nodiscard]] bool ok() const { return m_value.has_value(); }
    explicit operator bool() const { return ok(); }

    const T& value() const& { return checked(); }
    T& value() & { return checked(); }
    T&& value() && { return std::move(checked()); }
    const T& operator*() const& { return checked(); }
    T& operator*() & { return checked(); }
    const T* operator->() const { return &checked(); }
    T* operator->() { return &checked(); }
    T valueOr(T fallback) const { return m_value ? *m_value : std::move(fallback); }

    const Failure& failure() const { return m_failure; }
    Fault kind() const { return m_failure.kind; }
    const QString& error() const { return m_failure.text; }

private:
    const T& checked() const
    {
        if (!m_value)
            abortOnFailedRead(m_failure);
        return *m_value;
    }
    T& checked()
    {
        if (!m_value)
            abortOnFailedRead(m_failure);
        return *m_value;
    }

    std::optional<T> m_value;
    Failure m_failure;
};

template <> class [[nodiscard]] Outcome<void> {
public:
    Outcome() = default;
    Outcome(Failure failure) : m_failed(true), m_failure(std::move(failure))
    {
        if (m_failure.text.isEmpty())
            m_failure.text = QStringLiteral("Unknown failure");
    }
    static Outcome failed(QString text, Fault kind = Fault::Failed) { return Failure{kind, std::move(text)}; }

    [[nodiscard]] bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }

    const Failure& failure() const { return m_failure; }
    Fault kind() const { return m_failure.kind; }
    const QString& error() const { return m_failure.text; }

private:
    bool m_failed = false;
    Failure m_failure;
};

// A step's outcome that the caller deliberately leaves alone (a clean-up whose failure is already
// logged where it happened). Says so at the call, where a bare call would not build.
template <typename T> inline void ignoreOutcome(const Outcome<T>&) {}

}  // namespace tavro

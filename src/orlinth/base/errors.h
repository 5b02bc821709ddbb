#pragma once
// The program's typed errors. Layers catch the kinds they can decide on; everything else passes through to
// the layer above. The outcomes of making images are in generator.h.

#include <QByteArray>
#include <QString>

#include <exception>

namespace orlinth {

// Base of every error the program raises itself. `text()` is what a log line or generic handler shows.
class Error : public std::exception {
public:
    explicit Error(QString text = {});
    const char* what() const noexcept override;
    const QString& text() const noexcept { return m_text; }
    virtual const char* type_name() const noexcept { return "Error"; }
    // What short_error shows: the first line of the text, at most `limit` characters, or the type's name
    // when the text is blank. An error whose text is already written for the user returns it whole.
    virtual QString summary(int limit) const;

private:
    QString m_text;
    QByteArray m_utf8;
};

// A failure of the file system (a read, write, rename or listing); its text is the system's description.
class IoError : public Error {
public:
    using Error::Error;
    // `text` names the file and what was being done to it; `reason` is the system's description alone.
    IoError(QString text, QString reason);
    const char* type_name() const noexcept override { return "IoError"; }
    // The system's description alone, for a message that names the place itself; the whole text for an
    // error raised without one.
    QString system_reason() const { return m_reason.isEmpty() ? text() : m_reason; }

private:
    QString m_reason;
};

// A value that the operation refuses (a file that is not an image).
class ValueError : public Error {
public:
    using Error::Error;
    const char* type_name() const noexcept override { return "ValueError"; }
};

// A lookup of something that is not there (an item number the batch does not hold).
class LookupError : public Error {
public:
    using Error::Error;
    const char* type_name() const noexcept override { return "LookupError"; }
};

// One line that describes any error, for item notes, log lines and messages: the summary of our own errors.
QString short_error(const std::exception& error, int limit = 200);

// "DriverError: The prompt didn't go in": the kind of failure and its whole text, for an error log line. A
// foreign error gives its text alone.
QString error_details(const std::exception& error);

} // namespace orlinth

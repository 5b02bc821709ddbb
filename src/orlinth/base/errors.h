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

private:
    QString m_text;
    QByteArray m_utf8;
};

// A failure of the file system (a read, write, rename or listing); its text is the system's description.
class IoError : public Error {
public:
    using Error::Error;
    const char* type_name() const noexcept override { return "IoError"; }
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

// One line that describes any error, for item notes, log lines and messages.
QString short_error(const std::exception& error, int limit = 200);

} // namespace orlinth

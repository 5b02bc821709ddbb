#pragma once
// The program's typed errors, and the contract between the batch runner and whatever makes the images:
// a generator either returns temporary image files or raises one of the seven outcome errors below.
// Layers catch the kinds they can decide on; everything else passes through to the layer above.

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <exception>
#include <optional>

namespace orlinth {

class Event;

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

// A value that the operation refuses (an unknown status, a file that is not an image).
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

// What a NeedsAttention asks the user to sort out: sign in, pass a check, reopen Chrome or the tab, or look
// at a page the driver did not recognise.
enum class AttentionKind { LoggedOut, Verification, Closed, Unrecognised };

// "logged_out", "verification", "closed", "unrecognised": for the log and the names of saved pages.
QString attention_kind_text(AttentionKind kind);

// The item note for a download that turned out not to be an image.
inline const QString NOT_AN_IMAGE_NOTE = QStringLiteral("The download wasn't a PNG, JPEG or WEBP image");

class GeneratorError : public Error {
public:
    using Error::Error;
    const char* type_name() const noexcept override { return "GeneratorError"; }
};

class LimitReached : public GeneratorError {
public:
    LimitReached(std::optional<QDateTime> resume_at, const QString& message);
    const char* type_name() const noexcept override { return "LimitReached"; }
    std::optional<QDateTime> resume_at;
    QString message;
};

class NoImage : public GeneratorError {
public:
    explicit NoImage(const QString& reply_text);
    const char* type_name() const noexcept override { return "NoImage"; }
    QString reply_text;
};

class NeedsAttention : public GeneratorError {
public:
    explicit NeedsAttention(const QString& reason, AttentionKind kind = AttentionKind::Unrecognised);
    const char* type_name() const noexcept override { return "NeedsAttention"; }
    QString reason;
    AttentionKind kind;
};

class Cancelled : public GeneratorError {
public:
    Cancelled() = default;
    const char* type_name() const noexcept override { return "Cancelled"; }
};

class GenerationTimeout : public GeneratorError {
public:
    GenerationTimeout() = default;
    const char* type_name() const noexcept override { return "GenerationTimeout"; }
};

class DriverError : public GeneratorError {
public:
    explicit DriverError(const QString& detail);
    const char* type_name() const noexcept override { return "DriverError"; }
    QString detail;
};

class DownloadFailed : public GeneratorError {
public:
    explicit DownloadFailed(const QString& detail);
    const char* type_name() const noexcept override { return "DownloadFailed"; }
    QString detail;
};

// One line that describes any error, for item notes, log lines and messages.
QString short_error(const std::exception& error, int limit = 200);

// The text up to its first line break of any kind (LF, CR, VT, FF, U+001C–U+001E, NEL, U+2028, U+2029).
QString first_line(QStringView text);
// The first `limit` characters, a surrogate pair counting as one and never split.
QString first_characters(QStringView text, int limit);

// Makes the images for one prompt. Runs on the worker thread and blocks until it has an outcome.
class Generator {
public:
    virtual ~Generator() = default;
    // Returns the paths of temporary files, one per finished image, never empty; they then belong to
    // the caller. Raises an outcome error for every outcome it recognises; `cancel` is the run's Stop.
    virtual QStringList generate(const QString& prompt, double timeout_s, Event& cancel) = 0;
};

} // namespace orlinth

Q_DECLARE_METATYPE(orlinth::AttentionKind)

#pragma once
// The ChatGPT driver: makes the images for one prompt by having the Chrome helper work ChatGPT's Images
// page, and checks whether that page is usable. Every step is a blocking helper call, so the driver lives
// on the worker thread only. When something goes wrong that a person will want to look at, it saves the
// page (its last look and its HTML) beside the log file.

#include "orlinth/base/clock.h"
#include "orlinth/base/image_type.h"
#include "orlinth/chatgpt/page_selectors.h"
#include "orlinth/link/helper_calls.h"
#include "orlinth/run/driver.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <optional>

class QTemporaryDir;

namespace orlinth {

class Event;

class ChatGPTDriver : public Driver {
public:
    // `clock` gives the local wall-clock time, for limit resume times and saved pages' names.
    ChatGPTDriver(HelperCalls& link, QString logs_dir, double poll_seconds = 1.0,
                  double page_timeout_s = 30.0, double send_timeout_s = 15.0, Clock clock = system_now);
    ~ChatGPTDriver() override;
    ChatGPTDriver(const ChatGPTDriver&) = delete;
    ChatGPTDriver& operator=(const ChatGPTDriver&) = delete;

    // The files are valid until the next `generate` or `shutdown`.
    Generated generate(const QString& prompt, double timeout_s, Event& cancel) override;
    // What the last prompt's page told of itself: that it is in another language than English.
    QString page_notice() const override;
    CheckResult check_page() override;
    void bring_to_front() override;
    void close() override;
    void cancel_calls() override;
    void shutdown() override;

    // The temporary images folder, or "" before the first image.
    QString temp_dir_path() const;

private:
    Generated _generate(const QString& prompt, double timeout_s, Event& cancel);
    CheckResult _check_page();

    Json _call(const QString& cmd, const Json& args = Json::object());
    Json _do(const QString& cmd, const Json& args = Json::object());
    void _quietly(const QString& cmd);
    void _raise_for_events();
    PageSnapshot _look();

    void _open_chat();
    PageSnapshot _wait_until_ready(Event& cancel);
    void _close_popup(const Json& control);
    void _send(const QString& prompt, const PageSnapshot& before, Event& cancel);
    // The pause after the given number of looks (counted from 0) while the page gets ready or the prompt
    // goes in.
    double _page_pause(int looks) const;
    // The look that settled the outcome, its images only the new ones.
    PageSnapshot _wait_for_result(const QSet<QString>& baseline, double timeout_s, Event& cancel);
    // An image's bytes, and its type as sniffed where they came in.
    struct Download {
        QByteArray bytes;
        ImageType type;
    };
    Download _download(const QString& src);
    // `_download`, tried again while the image stays on the page; none once ChatGPT has withdrawn it.
    std::optional<Download> _download_shown(const QString& src);

    void _save_page(const QString& reason);

    QString _temp_dir();
    void _clear_temp();
    QString _write_temp(const Download& image);

    HelperCalls& m_link;
    QString m_logs_dir;
    double m_poll_seconds;
    double m_page_poll;
    double m_page_timeout_s;
    double m_send_timeout_s;
    Clock m_clock;
    std::optional<PageSnapshot> m_last_snapshot;
    QString m_page_lang; // the language the last prompt's page last named
    std::unique_ptr<QTemporaryDir> m_temp_dir;
    int m_temp_count = 0;
    std::atomic<bool> m_cancelled{false}; // set from the main thread at quit
};

// The page check's message when Orlinth closes while it runs.
inline const QString CHECK_CANCELLED = QStringLiteral("The page check was cut short: Orlinth is closing.");

// What a saved page may do when it is opened in a browser: nothing that runs, loads or sends. It goes first
// in every saved page, whatever the helper made of the page, and a policy cannot be loosened by another.
inline const QString SAVED_PAGE_POLICY = QStringLiteral(
    "default-src 'none'; img-src data:; style-src 'unsafe-inline'; form-action 'none'; base-uri 'none'");

// Private to this module; declared here for its test.
namespace detail {

// `html` with SAVED_PAGE_POLICY as its first element: behind a leading doctype, else at the very start.
QString _with_saved_page_policy(const QString& html);

} // namespace detail

} // namespace orlinth

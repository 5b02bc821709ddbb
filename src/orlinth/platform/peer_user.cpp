#include "orlinth/platform/peer_user.h"

#include "orlinth/platform/winapi.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <sstream>

#if defined(__linux__)
#include <unistd.h>
#endif

namespace orlinth {

namespace {

// The state column of a connection that is up; a closing socket's row may outlive its owner (a
// TIME_WAIT row names uid 0), so only this state says who holds the socket now.
constexpr std::string_view ESTABLISHED = "01";

// Columns of a row: slot, local end, remote end, state, queues, timer, retransmits, uid.
constexpr std::size_t LOCAL_COLUMN = 1;
constexpr std::size_t REMOTE_COLUMN = 2;
constexpr std::size_t STATE_COLUMN = 3;
constexpr std::size_t UID_COLUMN = 7;

// The first twelve bytes of an IPv4-mapped IPv6 address, ::ffff:a.b.c.d.
constexpr std::array<std::uint8_t, 12> MAPPED{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

struct Endpoint {
    std::uint32_t address = 0;
    std::uint16_t port = 0;
};

// The whole text as one number of that base, or none.
template <typename Number> std::optional<Number> parse_number(std::string_view text, int base) {
    Number value{};
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, base);
    if (text.empty() || error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

// The network-order bytes of one 32-bit word of an address that the kernel wrote as a number.
std::array<std::uint8_t, 4> word_bytes(std::uint32_t word, std::endian order) {
    std::array<std::uint8_t, 4> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::size_t shift = order == std::endian::little ? 8 * i : 8 * (3 - i);
        bytes[i] = static_cast<std::uint8_t>(word >> shift);
    }
    return bytes;
}

// An end as the table writes it, "0100007F:C350", or its IPv6 row's 32 digits; an IPv6 address counts
// only in its IPv4-mapped form (::ffff:127.0.0.1), which is how a dual-stack socket reaches 127.0.0.1.
std::optional<Endpoint> parse_endpoint(std::string_view text, std::endian order) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || text.size() - colon - 1 != 4)
        return std::nullopt;
    const std::string_view digits = text.substr(0, colon);
    const auto port = parse_number<std::uint16_t>(text.substr(colon + 1), 16);
    if (!port || (digits.size() != 8 && digits.size() != 32))
        return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t word = 0; word < digits.size() / 8; ++word) {
        const auto value = parse_number<std::uint32_t>(digits.substr(word * 8, 8), 16);
        if (!value)
            return std::nullopt;
        const auto four = word_bytes(*value, order);
        std::copy(four.begin(), four.end(), bytes.begin() + static_cast<std::ptrdiff_t>(word * 4));
    }
    auto ipv4 = bytes.begin();
    if (digits.size() == 32) {
        if (!std::equal(MAPPED.begin(), MAPPED.end(), bytes.begin()))
            return std::nullopt;
        ipv4 += MAPPED.size();
    }
    const std::uint32_t address = static_cast<std::uint32_t>(ipv4[0]) << 24 |
                                  static_cast<std::uint32_t>(ipv4[1]) << 16 |
                                  static_cast<std::uint32_t>(ipv4[2]) << 8 | ipv4[3];
    return Endpoint{address, *port};
}

// The first columns of a line split at white space; fewer when the line has fewer.
std::array<std::string_view, UID_COLUMN + 1> columns(std::string_view line, std::size_t& count) {
    std::array<std::string_view, UID_COLUMN + 1> found{};
    count = 0;
    std::size_t at = 0;
    while (count < found.size()) {
        at = line.find_first_not_of(" \t\r", at);
        if (at == std::string_view::npos)
            break;
        const std::size_t end = std::min(line.find_first_of(" \t\r", at), line.size());
        found[count++] = line.substr(at, end - at);
        at = end;
    }
    return found;
}

bool is(const std::optional<Endpoint>& end, std::uint32_t address, std::uint16_t port) {
    return end && end->address == address && end->port == port;
}

#if defined(_WIN32)

PeerJudgement judge_by_token(const TcpEnds& ends) {
    const winapi::PeerUserResult peer =
        winapi::tcp_peer_user(ends.peer_address, ends.peer_port, ends.local_address, ends.local_port);
    if (!peer.available)
        return {PeerUser::Unknown, peer.error};
    if (peer.same_user)
        return {PeerUser::Same, {}};
    return {PeerUser::Other, "its process " + std::to_string(peer.pid) + " runs as " + peer.peer_user +
                                 ", this program as " + peer.own_user};
}

#elif defined(__linux__)

// A file of /proc whole: such files tell no size, so they are read to their end.
std::optional<std::string> read_whole(const char* path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad())
        return std::nullopt;
    return text.str();
}

PeerJudgement judge_by_socket_table(const TcpEnds& ends) {
    bool read_any = false;
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        const std::optional<std::string> table = read_whole(path);
        if (!table)
            continue;
        read_any = true;
        if (const auto uid = socket_owner_uid(*table, ends)) {
            const auto own = static_cast<std::uint32_t>(::geteuid());
            if (*uid == own)
                return {PeerUser::Same, {}};
            return {PeerUser::Other, "its socket belongs to uid " + std::to_string(*uid) +
                                         ", this program runs as uid " + std::to_string(own)};
        }
    }
    if (!read_any)
        return {PeerUser::Unknown, "/proc/net/tcp can't be read"};
    return {PeerUser::Unknown, "its connection isn't in /proc/net/tcp or /proc/net/tcp6"};
}

#endif

} // namespace

std::optional<std::uint32_t> socket_owner_uid(std::string_view table, const TcpEnds& ends,
                                              std::endian order) {
    while (!table.empty()) {
        const std::size_t newline = std::min(table.find('\n'), table.size());
        const std::string_view line = table.substr(0, newline);
        table.remove_prefix(std::min(newline + 1, table.size()));

        std::size_t count = 0;
        const auto column = columns(line, count);
        if (count <= UID_COLUMN || column[STATE_COLUMN] != ESTABLISHED)
            continue;
        if (is(parse_endpoint(column[LOCAL_COLUMN], order), ends.peer_address, ends.peer_port) &&
            is(parse_endpoint(column[REMOTE_COLUMN], order), ends.local_address, ends.local_port))
            if (const auto uid = parse_number<std::uint32_t>(column[UID_COLUMN], 10))
                return uid;
    }
    return std::nullopt;
}

PeerJudgement judge_peer_user(const TcpEnds& ends) {
#if defined(_WIN32)
    return judge_by_token(ends);
#elif defined(__linux__)
    return judge_by_socket_table(ends);
#else
    (void)ends;
    return {PeerUser::Unchecked, "this system has no lookup of the user at a connection's other end"};
#endif
}

} // namespace orlinth

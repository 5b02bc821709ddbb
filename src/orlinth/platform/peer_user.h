#pragma once
// Whether the other end of a loopback TCP connection runs as the same OS user as this program. Every user
// of a PC reaches the same loopback ports, so the link asks this of each connection before it greets it:
// on Windows through the owner of the connection and its process's token (winapi.h), on Linux through the
// uid of the socket in /proc/net/tcp. No Qt here, like the rest of the folder.

#include <bit>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orlinth {

// One TCP connection as this program's end sees it (IPv4, host order: 127.0.0.1 is 0x7F000001).
struct TcpEnds {
    std::uint32_t peer_address = 0;
    std::uint16_t peer_port = 0;
    std::uint32_t local_address = 0;
    std::uint16_t local_port = 0;
};

enum class PeerUser {
    Same,      // the peer's socket is this user's
    Other,     // it is another user's
    Unknown,   // this system can tell, but the lookup failed this time (the peer may be gone already)
    Unchecked, // this system has no way to tell
};

struct PeerJudgement {
    PeerUser user = PeerUser::Unknown;
    std::string reason; // Other: both users (uids or SIDs); Unknown and Unchecked: why not; Same: empty
};

// Who is at the other end of `ends`, asked of the system.
PeerJudgement judge_peer_user(const TcpEnds& ends);

using PeerJudge = std::function<PeerJudgement(const TcpEnds&)>;

// The uid column of the row in `table` (the text of /proc/net/tcp or /proc/net/tcp6) for the peer's own
// socket: established, its local end the peer's end and its remote end ours, in the plain or the
// IPv4-mapped form. Any other row, and any line that doesn't read as a row, is passed over. The kernel
// writes each 32-bit word of an address as the number it is in memory, so the host's byte order matters.
std::optional<std::uint32_t> socket_owner_uid(std::string_view table, const TcpEnds& ends,
                                              std::endian order = std::endian::native);

} // namespace orlinth

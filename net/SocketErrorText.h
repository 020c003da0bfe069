#pragma once

namespace net {

// The text of the socket's pending error (SO_ERROR) by its Winsock number; the number goes to
// `code` when given. When the pending error cannot be read the text names that failure.
[[nodiscard]] const char* SocketErrorText(int socket, int* code = nullptr);

// The text of a Winsock error number as SocketErrorText gives it.
[[nodiscard]] const char* SocketErrorTextOf(int winsockError);

}  // namespace net

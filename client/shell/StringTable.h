#pragma once

namespace kv {

// Message N of the client's string table in UTF-8; "" for an unknown number.
// Messages with a placeholder are printf formats.
const char* LoadGameString(int id);

}  // namespace kv

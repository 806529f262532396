#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "store/SValue.h"

namespace Vt::Store {

// Orders names by their ASCII letters folded to lower case, so names that differ only in case
// are one name.
struct CNoCaseLess
{
    bool operator()(const std::string& a, const std::string& b) const;
};

// One hive in memory: keys by path ("\"-separated; empty parts are ignored, so "" and "\" are the
// root key, which always exists) with their named values. Names keep the case they were created
// with and compare case-insensitively. A key path holds at most kMaxPathLength characters
// without its empty parts; as each of its leading parts is a key too, an unbounded path would
// cost memory and time by its square.
//
// Text form (one item per line, every line ends with "\n"):
//   VtKeyStore 1                 first line
//   [<key path>]                 starts a key; the values that follow belong to it
//   <type> <name>=<data>         a value; type is int32, int64, text or binary
// int32 and int64 hold a signed decimal number, binary two hexadecimal digits per byte, text
// the characters. Names, paths and texts write "%", control characters (below 0x20 and 0x7F)
// and, in value names, "=" as "%" and two hexadecimal digits. Keys without values are listed so
// that they survive.
class CHive
{
public:
    static constexpr size_t kMaxPathLength = 255;

    CHive();

    // Reads the text form; malformed text throws a CVtException naming source and line.
    static CHive Parse(const std::string& text, const std::string& source);
    std::string Format() const;

    bool HasKey(const std::string& path) const;
    // Creates the key and its missing parents; false when it existed. A path longer than
    // kMaxPathLength throws.
    bool CreateKey(const std::string& path);
    // Deletes the key with all its sub-keys; false when it is missing. The root throws.
    bool DeleteKey(const std::string& path);

    // Null when the key or the value is missing.
    const SValue* FindValue(const std::string& path, const std::string& name) const;
    // Adds or replaces the value; false when the key is missing. A value whose size does not fit
    // its type, or an unknown type, throws.
    bool SetValue(const std::string& path, const std::string& name, const SValue& value);
    // False when the key or the value is missing.
    bool DeleteValue(const std::string& path, const std::string& name);

    // Names in case-insensitive order; nothing when the key is missing.
    std::optional<std::vector<std::string>> ListSubKeys(const std::string& path) const;
    std::optional<std::vector<std::string>> ListValues(const std::string& path) const;

private:
    using CValues = std::map<std::string, SValue, CNoCaseLess>;
    using CKeys = std::map<std::string, CValues, CNoCaseLess>; // by full path; "" is the root

    CKeys::const_iterator _Find(const std::string& path) const;
    CKeys::iterator _Find(const std::string& path);

    CKeys m_keys;
};

} // namespace Vt::Store

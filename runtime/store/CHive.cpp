/*
 * Holds a key store in memory and reads and writes it in a line-based text format. Keys live in
 * one flat map from normalized backslash-joined path to that key's map of named, typed values,
 * with the root key, the empty path, always present; every public call normalizes its path before
 * looking it up. Parse reads the header "VtKeyStore 1" followed by "[path]" lines, each opening a
 * key, and "<type> <name>=<data>" lines that add values to the last opened key; Format writes the
 * same form back. Names and text data escape "%" and control characters as %XX, and binary data is
 * written as hex.
 */
#include "store/CHive.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

#include "Vt/CVtException.h"

namespace Vt::Store {

namespace {

constexpr const char* kFile = "keystore";
constexpr std::string_view kHeader = "VtKeyStore 1\n";
constexpr char kSeparator = '\\';

struct STypeToken
{
    EValueType::ID type;
    std::string_view token;
};
constexpr STypeToken kTypeTokens[] = {{EValueType::Int32, "int32"},
                                      {EValueType::Int64, "int64"},
                                      {EValueType::Text, "text"},
                                      {EValueType::Binary, "binary"}};

// ASCII-only lower-casing; bytes outside A to Z compare as they are.
unsigned char Fold(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u + ('a' - 'A')) : u;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(),
                      [](char a, char b) { return Fold(a) == Fold(b); });
}

bool IsControl(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
}

// The path with empty parts dropped: "\a\\b\" gives "a\b".
std::string Normalize(std::string_view path)
{
    std::string result;
    size_t start = 0;
    // Runs while start is at most the size, so the part after the last separator is taken too.
    while (start <= path.size()) {
        size_t end = path.find(kSeparator, start);
        if (end == std::string_view::npos)
            end = path.size();
        if (end > start) {
            if (!result.empty())
                result += kSeparator;
            result.append(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return result;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// High nibble first, e.g. "=" (0x3D) becomes "3D" with the upper-case digits.
void AppendHexByte(std::string& out, unsigned char byte, const char* digits)
{
    out += digits[byte >> 4];
    out += digits[byte & 0x0F];
}

// "%", control characters and the characters in extra become "%XX".
std::string Escape(std::string_view text, std::string_view extra)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '%' || IsControl(c) || extra.find(c) != std::string_view::npos) {
            out += '%';
            AppendHexByte(out, static_cast<unsigned char>(c), "0123456789ABCDEF");
        } else {
            out += c;
        }
    }
    return out;
}

bool Unescape(std::string_view text, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // A "%" needs two hex digits after it: "50%" and "%G1" both fail.
        const int high = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? HexDigit(text[i + 2]) : -1;
        if (high < 0 || low < 0)
            return false;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

// from_chars rejects a "+" sign, spaces and values out of range for T, and the whole text must be
// consumed, so "12x" fails.
template <class T> bool ParseInteger(std::string_view text, SValue& value, SValue (*make)(T))
{
    T number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return false;
    value = make(number);
    return true;
}

// Reads the first sizeof(T) bytes; SetValue accepts Int32 data only at 4 bytes and Int64 only at
// 8.
template <class T> std::string FormatInteger(const std::string& bytes)
{
    T number = 0;
    std::memcpy(&number, bytes.data(), sizeof number);
    return std::to_string(number);
}

bool ParseData(EValueType::ID type, std::string_view text, SValue& value)
{
    switch (type) {
    case EValueType::Int32:
        return ParseInteger<int32_t>(text, value, &SValue::Int32);
    case EValueType::Int64:
        return ParseInteger<int64_t>(text, value, &SValue::Int64);
    case EValueType::Text:
        value.type = type;
        return Unescape(text, value.data);
    // Binary data is hex pairs in either case, e.g. "0aFF" gives the bytes 0x0A and 0xFF; an odd
    // length fails.
    case EValueType::Binary:
        if (text.size() % 2 != 0)
            return false;
        value = SValue::Binary(std::string(text.size() / 2, '\0'));
        for (size_t i = 0; i < value.data.size(); ++i) {
            const int high = HexDigit(text[2 * i]);
            const int low = HexDigit(text[2 * i + 1]);
            if (high < 0 || low < 0)
                return false;
            value.data[i] = static_cast<char>(high * 16 + low);
        }
        return true;
    }
    // A type outside the switch fails parsing.
    return false;
}

std::string FormatData(const SValue& value)
{
    switch (value.type) {
    case EValueType::Int32:
        return FormatInteger<int32_t>(value.data);
    case EValueType::Int64:
        return FormatInteger<int64_t>(value.data);
    case EValueType::Text:
        return Escape(value.data, "");
    // Binary, and any type outside the switch, is written as lower-case hex.
    case EValueType::Binary:
        break;
    }
    std::string out;
    for (char c : value.data)
        AppendHexByte(out, static_cast<unsigned char>(c), "0123456789abcdef");
    return out;
}

std::string_view TypeToken(EValueType::ID type)
{
    for (const STypeToken& entry : kTypeTokens)
        if (entry.type == type)
            return entry.token;
    // An empty token means an unknown type; SetValue refuses such values.
    return {};
}

[[noreturn]] void ThrowMalformed(const std::string& source, unsigned long line, const char* reason)
{
    CVtString message("Malformed key store file ");
    message << source.c_str() << ", line " << line << ": " << reason;
    throw CVtException::Create(message, kFile, "Vt::Store::CHive::Parse", __LINE__);
}

} // namespace

bool CNoCaseLess::operator()(const std::string& a, const std::string& b) const
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return Fold(x) < Fold(y); });
}

CHive::CHive()
{
    // The root key, whose path is empty; CreateKey relies on it always being present.
    m_keys.emplace(std::string(), CValues());
}

CHive CHive::Parse(const std::string& text, const std::string& source)
{
    unsigned long lineNumber = 1;
    auto fail = [&](const char* reason) { ThrowMalformed(source, lineNumber, reason); };
    if (!std::string_view(text).starts_with(kHeader))
        fail("not a key store file (the first line is not \"VtKeyStore 1\")");

    CHive hive;
    auto key = hive.m_keys.end();
    std::string name;
    for (size_t pos = kHeader.size(); pos < text.size();) {
        ++lineNumber;
        const size_t end = text.find('\n', pos);
        // Every line, the last one included, must end with a line feed.
        if (end == std::string::npos)
            fail("the line has no line end");
        const std::string_view line(text.data() + pos, end - pos);
        pos = end + 1;

        // Also rejects a carriage return, so a file with CRLF line ends fails here.
        if (std::any_of(line.begin(), line.end(), IsControl))
            fail("unescaped control character");
        if (line.starts_with('[')) {
            // "[]" is accepted and names the root key.
            if (line.size() < 2 || !line.ends_with(']'))
                fail("a key line must end with \"]\"");
            std::string path;
            if (!Unescape(line.substr(1, line.size() - 2), path))
                fail("bad escape in the key path");
            // Checked here so that an overlong path gives a parse error with a line number rather
            // than CreateKey's exception.
            if (Normalize(path).size() > kMaxPathLength)
                fail("the key path is longer than 255 characters");
            // A path seen before is not an error: CreateKey returns false and later values are
            // added to the existing key, where duplicate names still fail.
            hive.CreateKey(path);
            key = hive._Find(path);
            continue;
        }
        if (key == hive.m_keys.end())
            fail("a value before the first key");
        // The type ends at the first space and the name at the first "=" after it; the data is the
        // rest, so "text my key=a=b" has name "my key" and data "a=b".
        const size_t space = line.find(' ');
        const size_t equals = line.find('=', space);
        if (space == std::string_view::npos || equals == std::string_view::npos)
            fail("expected \"[<key path>]\" or \"<type> <name>=<data>\"");
        const auto type =
            std::find_if(std::begin(kTypeTokens), std::end(kTypeTokens),
                         [&](const STypeToken& t) { return t.token == line.substr(0, space); });
        if (type == std::end(kTypeTokens))
            fail("unknown value type");
        if (!Unescape(line.substr(space + 1, equals - space - 1), name))
            fail("bad escape in the value name");
        SValue value;
        if (!ParseData(type->type, line.substr(equals + 1), value))
            fail("bad value data");
        // emplace keeps the first value and reports false when the name is already present, which
        // is turned into an error.
        if (!key->second.emplace(name, std::move(value)).second)
            fail("duplicate value name");
    }
    return hive;
}

std::string CHive::Format() const
{
    std::string out(kHeader);
    for (const auto& [path, values] : m_keys) {
        // The root is written only when it has values; every other key gets a line even when
        // empty, so empty keys survive a round trip.
        if (path.empty() && values.empty())
            continue;
        out += '[';
        out += Escape(path, "");
        out += "]\n";
        for (const auto& [name, value] : values) {
            out += TypeToken(value.type);
            out += ' ';
            // "=" is escaped in names so the first "=" after the space is the separator Parse
            // looks for; data may hold a raw "=".
            out += Escape(name, "=");
            out += '=';
            out += FormatData(value);
            out += '\n';
        }
    }
    return out;
}

CHive::CKeys::const_iterator CHive::_Find(const std::string& path) const
{
    // Lookups go through Normalize, so the same key is found with or without leading, trailing or
    // doubled separators.
    return m_keys.find(Normalize(path));
}

CHive::CKeys::iterator CHive::_Find(const std::string& path)
{
    return m_keys.find(Normalize(path));
}

bool CHive::HasKey(const std::string& path) const
{
    return _Find(path) != m_keys.end();
}

bool CHive::CreateKey(const std::string& path)
{
    const std::string normalized = Normalize(path);
    if (normalized.size() > kMaxPathLength)
        throw CVtException::Create("The key path is longer than 255 characters", kFile,
                                   "Vt::Store::CHive::CreateKey", __LINE__);
    // The deepest key of the path that exists (the root always does); the missing ones below it
    // take the case it was created with.
    size_t existing = normalized.size();
    auto it = m_keys.find(normalized);
    // Cuts the last part off until a stored key is found; the root always exists, so the loop
    // stops at existing 0 at the latest and never searches before the start. Example: with only ""
    // and "a" stored, creating "a\b\c" tries "a\b\c", then "a\b", then finds "a" with existing 1.
    while (it == m_keys.end()) {
        const size_t separator = normalized.rfind(kSeparator, existing - 1);
        existing = separator == std::string::npos ? 0 : separator;
        it = m_keys.find(normalized.substr(0, existing));
    }
    // The whole path already exists: nothing is created.
    if (existing == normalized.size())
        return false;
    std::string stored = it->first;
    // Adds each missing level in turn, so the example above stores "a\b" and then "a\b\c".
    for (size_t start = existing == 0 ? 0 : existing + 1; start < normalized.size();) {
        size_t end = normalized.find(kSeparator, start);
        if (end == std::string::npos)
            end = normalized.size();
        if (!stored.empty())
            stored += kSeparator;
        stored.append(normalized, start, end - start);
        m_keys.emplace(stored, CValues());
        start = end + 1;
    }
    return true;
}

bool CHive::DeleteKey(const std::string& path)
{
    // Paths such as "" or "\\" normalize to the root and are refused.
    if (Normalize(path).empty())
        throw CVtException::Create("The root key cannot be deleted", kFile,
                                   "Vt::Store::CHive::DeleteKey", __LINE__);
    const auto it = _Find(path);
    if (it == m_keys.end())
        return false;
    // Built before erase, which invalidates it.
    const std::string prefix = it->first + kSeparator;
    m_keys.erase(it);
    // Removes every descendant, comparing without case: deleting "a" also removes "A\b" but not
    // "ab".
    std::erase_if(m_keys, [&](const auto& entry) { return StartsWithNoCase(entry.first, prefix); });
    return true;
}

const SValue* CHive::FindValue(const std::string& path, const std::string& name) const
{
    const auto key = _Find(path);
    if (key == m_keys.end())
        return nullptr;
    const auto value = key->second.find(name);
    return value == key->second.end() ? nullptr : &value->second;
}

bool CHive::SetValue(const std::string& path, const std::string& name, const SValue& value)
{
    // Checked before the key is looked up, so a bad value throws even when the key is missing;
    // text and binary data may have any length, 0 included.
    const bool sizeFits = value.type == EValueType::Int32   ? value.data.size() == 4
                          : value.type == EValueType::Int64 ? value.data.size() == 8
                                                            : !TypeToken(value.type).empty();
    if (!sizeFits)
        throw CVtException::Create("Invalid value type or size", kFile,
                                   "Vt::Store::CHive::SetValue", __LINE__);
    const auto key = _Find(path);
    if (key == m_keys.end())
        return false;
    key->second.insert_or_assign(name, value); // an existing name keeps its case
    return true;
}

bool CHive::DeleteValue(const std::string& path, const std::string& name)
{
    const auto key = _Find(path);
    // False both when the key and when the name is missing.
    return key != m_keys.end() && key->second.erase(name) > 0;
}

std::optional<std::vector<std::string>> CHive::ListSubKeys(const std::string& path) const
{
    const auto key = _Find(path);
    // A missing key gives nullopt, a key without children an empty list.
    if (key == m_keys.end())
        return std::nullopt;
    // Only direct children match: for key "a", "a\b" is listed as "b" but "a\b\c" is not; for the
    // root the prefix is empty and every top-level key is listed.
    const std::string prefix = key->first.empty() ? std::string() : key->first + kSeparator;
    std::vector<std::string> names;
    for (const auto& [candidate, values] : m_keys)
        if (candidate.size() > prefix.size() && StartsWithNoCase(candidate, prefix) &&
            candidate.find(kSeparator, prefix.size()) == std::string::npos)
            names.push_back(candidate.substr(prefix.size()));
    return names;
}

std::optional<std::vector<std::string>> CHive::ListValues(const std::string& path) const
{
    const auto key = _Find(path);
    if (key == m_keys.end())
        return std::nullopt;
    std::vector<std::string> names;
    for (const auto& [name, value] : key->second)
        names.push_back(name);
    return names;
}

} // namespace Vt::Store

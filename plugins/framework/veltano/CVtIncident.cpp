/*
 * Builds, clears and formats incident records. The id and title are stored in the inherited code
 * and message fields, so the base class's Code() and Message() answer the same values as Id() and
 * Title().
 */
#include "CVtIncident.h"

#include <utility>

namespace Veltano {

CVtIncident::CVtIncident(EVtIncidentType::ID type, int id, std::string title, std::string detail,
                         std::string function, std::string file, int line)
    : m_eType(type), m_sDetail(std::move(detail)), m_sFunction(std::move(function)),
      m_sFile(std::move(file)), m_iLine(line)
{
    m_iCode = id;
    m_sMessage = std::move(title);
}

void CVtIncident::Clear()
{
    m_eType = EVtIncidentType::None;
    m_iCode = 0;
    // A line of -1 marks a cleared record, matching the field's default value.
    m_iLine = -1;
    m_sMessage.clear();
    m_sDetail.clear();
    m_sFunction.clear();
    m_sFile.clear();
}

std::string CVtIncident::TypeString() const
{
    switch (m_eType) {
    // A None type prints as an empty tag, giving "[] title [id]".
    case EVtIncidentType::None: return "";
    case EVtIncidentType::Debug: return "Debug";
    case EVtIncidentType::Info: return "Info";
    case EVtIncidentType::Warning: return "Warning";
    case EVtIncidentType::Error: return "Error";
    case EVtIncidentType::Assertion: return "Assertion";
    case EVtIncidentType::Fatal: return "Fatal";
    }
    return "Unknown";
}

// Composed without a length limit, so long nested texts are kept whole.
std::string CVtIncident::ToString() const
{
    // Strips the directory, looking for a backslash first and then a slash; e.g. "src/a\b.cpp"
    // becomes "b.cpp".
    size_t slash = m_sFile.rfind('\\');
    if (slash == std::string::npos)
        slash = m_sFile.rfind('/');
    const std::string file = slash == std::string::npos ? m_sFile : m_sFile.substr(slash + 1);
    // Keeps only the text after the last colon and adds "()", so "Ns::Cls::Run" shows as "Run()",
    // and a name without a colon shows as nothing.
    const size_t colon = m_sFunction.rfind(':');
    const std::string function =
        colon == std::string::npos ? std::string() : m_sFunction.substr(colon + 1) + "()";

    std::string text = "[" + TypeString() + "] " + m_sMessage + " [" + std::to_string(m_iCode) +
                       "]\n";
    if (!m_sDetail.empty())
        text += "  ... " + m_sDetail + "\n  ...... " + function + "\n  ......... [";
    else
        text += "  ... " + function + "\n  ...... [";
    return text + file + ", " + std::to_string(m_iLine) + "]";
}

} // namespace Veltano

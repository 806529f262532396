#pragma once

#include <string>

#include "CVtException.h"

namespace Veltano {

struct EVtIncidentType
{
    enum ID : int { None = 0, Debug = 1, Info = 2, Warning = 3, Error = 4, Assertion = 5, Fatal = 6 };
};

// A failure record: type, id, title, detail, reporting function, source file and line. Thrown
// between the plug-in's layers and kept in a device's list until the framework collects it.
class CVtIncident : public CVtException
{
public:
    CVtIncident() { Clear(); }
    CVtIncident(EVtIncidentType::ID type, int id, std::string title, std::string detail,
                std::string function, std::string file, int line);
    CVtIncident(const CVtIncident&) = default;
    CVtIncident& operator=(const CVtIncident&) = default;
    ~CVtIncident() override = default;

    // "[<type>] <title> [<id>]", then the detail, function and "[file, line]" lines.
    std::string ToString() const override;
    virtual void Clear();
    virtual std::string TypeString() const;

    EVtIncidentType::ID Type() const { return m_eType; }
    int Id() const { return m_iCode; }
    const std::string& Title() const { return m_sMessage; }
    const std::string& Detail() const { return m_sDetail; }
    const std::string& Function() const { return m_sFunction; }
    const std::string& File() const { return m_sFile; }
    int Line() const { return m_iLine; }

private:
    EVtIncidentType::ID m_eType = EVtIncidentType::None;
    std::string m_sDetail;
    std::string m_sFunction;
    std::string m_sFile;
    int m_iLine = -1;
};

} // namespace Veltano

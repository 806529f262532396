#pragma once

#include <string>

#include "CVtIncident.h"
#include "CVtMem.h"

namespace Veltano {

// A list of incidents in the order they were added. Without a list (its creation failed) the
// report is empty and refuses to grow.
class CVtIncidentReport
{
public:
    CVtIncidentReport();
    CVtIncidentReport(const CVtIncidentReport& other);
    CVtIncidentReport& operator=(const CVtIncidentReport& other);
    CVtIncidentReport& operator=(const CVtIncident& incident);
    virtual ~CVtIncidentReport();

    bool Init();
    bool Finalize();
    bool Add(const CVtIncident& incident);
    bool Add(const CVtIncidentReport& other);
    CVtIncidentReport& operator+=(const CVtIncident& incident);
    CVtIncidentReport& operator+=(const CVtIncidentReport& other);
    void Clear();
    bool Get(CVtIncident& incident, unsigned index) const;
    bool GetLast(CVtIncident& incident) const;
    CVtIncident operator[](unsigned index) const;
    // -1 without a list, 0 for an empty one, else the id of the newest incident.
    int GetLastID() const;
    bool HasError() const { return Size() > 0; }
    unsigned Size() const;
    // Newest first, each incident's text followed by an empty line.
    std::string ToString() const;

private:
    CVtMemObj<CVtIncident>* m_pxList = nullptr;
};

} // namespace Veltano

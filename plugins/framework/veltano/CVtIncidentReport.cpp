/*
 * Implements the incident list over a heap-allocated CVtMemObj holding one heap copy of each
 * incident. Every method checks first that the list exists, so a report whose allocation failed,
 * or one after Finalize, acts as empty. Assignment, Add and Get copy incidents one by one rather
 * than share them.
 */
#include "CVtIncidentReport.h"

#include <new>

namespace Veltano {

CVtIncidentReport::CVtIncidentReport() : m_pxList(new (std::nothrow) CVtMemObj<CVtIncident>()) {}

CVtIncidentReport::CVtIncidentReport(const CVtIncidentReport& other) : CVtIncidentReport()
{
    *this = other;
}

CVtIncidentReport::~CVtIncidentReport()
{
    delete m_pxList;
}

CVtIncidentReport& CVtIncidentReport::operator=(const CVtIncidentReport& other)
{
    // Self-assignment is skipped, and a target without a list of its own is left unchanged.
    if (this == &other || !m_pxList)
        return *this;
    const unsigned count = other.Size();
    // Resizing creates default incidents for the loop to overwrite and deletes any surplus ones;
    // if it fails, the assignment stops here.
    if (!m_pxList->Set(count))
        return *this;
    for (unsigned i = 0; i < count; ++i)
        (*m_pxList)[i] = (*other.m_pxList)[i];
    return *this;
}

CVtIncidentReport& CVtIncidentReport::operator=(const CVtIncident& incident)
{
    Clear();
    Add(incident);
    return *this;
}

bool CVtIncidentReport::Init()
{
    if (m_pxList)
        return false;
    m_pxList = new (std::nothrow) CVtMemObj<CVtIncident>();
    return m_pxList != nullptr;
}

bool CVtIncidentReport::Finalize()
{
    if (!m_pxList)
        return false;
    delete m_pxList;
    m_pxList = nullptr;
    return true;
}

bool CVtIncidentReport::Add(const CVtIncident& incident)
{
    return m_pxList && m_pxList->PushBack(incident);
}

bool CVtIncidentReport::Add(const CVtIncidentReport& other)
{
    // A copy first, so that adding a report to itself doubles it.
    const CVtIncidentReport copy(other);
    bool added = true;
    for (unsigned i = 0; i < copy.Size(); ++i)
        added = Add((*copy.m_pxList)[i]) && added;
    return added;
}

CVtIncidentReport& CVtIncidentReport::operator+=(const CVtIncident& incident)
{
    Add(incident);
    return *this;
}

CVtIncidentReport& CVtIncidentReport::operator+=(const CVtIncidentReport& other)
{
    Add(other);
    return *this;
}

void CVtIncidentReport::Clear()
{
    if (m_pxList)
        m_pxList->Set(0);
}

bool CVtIncidentReport::Get(CVtIncident& incident, unsigned index) const
{
    if (index >= Size())
        return false;
    incident = (*m_pxList)[index];
    return true;
}

bool CVtIncidentReport::GetLast(CVtIncident& incident) const
{
    return Size() > 0 && Get(incident, Size() - 1);
}

CVtIncident CVtIncidentReport::operator[](unsigned index) const
{
    CVtIncident incident;
    // An out-of-range index yields a cleared incident, with id 0 and line -1.
    if (!Get(incident, index))
        incident.Clear();
    return incident;
}

int CVtIncidentReport::GetLastID() const
{
    if (!m_pxList)
        return -1;
    if (Size() == 0)
        return 0;
    return (*m_pxList)[Size() - 1].Id();
}

unsigned CVtIncidentReport::Size() const
{
    return m_pxList ? m_pxList->Count() : 0;
}

std::string CVtIncidentReport::ToString() const
{
    std::string text;
    // i-- > 0 tests before decrementing, so the unsigned i never wraps; with 3 incidents it visits
    // 2, 1, 0.
    for (unsigned i = Size(); i-- > 0;)
        text += (*m_pxList)[i].ToString() + "\n\n";
    return text;
}

} // namespace Veltano

#pragma once

#include "legacy/CLxVariantData.h"

#include <mutex>
#include <vector>

// ZovLegacy::CLxListVariant: the members of a list value, owned pointers to
// CLxVariant. All lists share one process-wide recursive mutex,
// recursiveMutex(), held by every read or change of a member vector. It
// guards the vectors only; a member handed out is used after the lock is
// released, so the caller keeps other threads from deleting it meanwhile.
//
// ZovLegacy::CLxVariantDataCLxListVariant: the list kind of value object; its
// runtype is "CLxListVariant" for a plain list or a record type's name.

namespace ZovLegacy {

class CLxVariant;
class CLxVariantDataCLxListVariant;

class CLxListVariant
{
public:
    CLxListVariant();
    CLxListVariant(const CLxListVariant& other); // deep copy
    CLxListVariant& operator=(const CLxListVariant& other); // SetValue
    // Deletes every member without recursion, so a deep tree cannot exhaust
    // the stack.
    ~CLxListVariant();

    // Deep copy of other's members, in order. Copies are made before the old
    // members are released, so other may be one of this list's own members
    // (or lie below one). Setting a list from itself changes nothing.
    void SetValue(const CLxListVariant& other);

    int GetCount() const;
    CLxVariant* GetAt(int index) const;         // null outside 0 .. count - 1
    CLxVariant& Append(const CLxVariant& value); // appends a deep copy; returns it

    // The process-wide mutex of all member vectors; never destroyed.
    static std::recursive_mutex& recursiveMutex();

private:
    friend class CLxVariant;
    friend class CLxVariantDataCLxListVariant;

    // Deletes the given members and everything below them, iteratively.
    static void DestroyMembers(std::vector<CLxVariant*>& members);

    std::vector<CLxVariant*> m_members; // owned; never null entries
};

class CLxVariantDataCLxListVariant final : public CLxVariantData
{
public:
    CLxVariantDataCLxListVariant();                                // empty plain list
    explicit CLxVariantDataCLxListVariant(const CLxListVariant& list); // plain list, deep copy
    ~CLxVariantDataCLxListVariant() override;

    bool Write(CLxStringW& out) const override;
    bool Read(const CLxStringW& text) override;
    bool Read(const wchar_t* text) override;
    bool Eq(const CLxVariantData& other) const override;
    void* GetValueVoidPtr() override;
    void GetValueCopy(CLxVariantData& target) const override;
    CLxVariantData* Clone() const override;
    const CLxVariantRunType& GetRunType() const override;
    int SetRunType(const CLxVariantRunType& runtype) override; // any name; 0
    bool IsArray() const override;

    // The shared runtype "CLxListVariant"; lives until the process ends.
    static const CLxVariantRunType& GetOrigRunType();

    CLxListVariant& GetList() { return m_list; }
    const CLxListVariant& GetList() const { return m_list; }

private:
    CLxListVariant m_list;          // the members
    CLxVariantRunType m_runtype;    // "CLxListVariant" or a record type's name
};

} // namespace ZovLegacy

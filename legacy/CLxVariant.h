#pragma once

#include "legacy/CLxByteArray.h"
#include "legacy/CLxListVariant.h"
#include "legacy/CLxStringW.h"
#include "legacy/CLxVariantData.h"
#include "legacy/CLxVariantRunType.h"

#include <initializer_list>
#include <map>
#include <mutex>
#include <utility>

// ZovLegacy::CLxVariant: a named, dynamically typed record value: null, a
// scalar, a wide text, a byte array, or a list of owned child values that may
// be typed as a registered record type.
//
// Refusals print a diagnostic (UTF-8, narrow stdout, no line end) and leave
// the value unchanged; nothing is thrown. A value changes its kind only with
// type change enabled. Failed lookups return the shared undefined variant,
// undefVariant(), which no operation ever changes: every mutation whose target
// is the undefined variant is refused silently.
//
// Recursive operations (copy, compare, text form, structure comparison,
// runtype changes) stop at Zov::kMaxNestingDepth list levels; a deeper part is
// copied as an empty list, compares unequal and writes no text. Destruction
// needs no recursion at all.

namespace ZovLegacy {

class CLxVariant
{
public:
    // ---- construction ----
    CLxVariant(); // null, empty name (not validated), type change disabled
    // Value constructors: the name is validated, type change disabled.
    CLxVariant(const int& value, const CLxStringW& name);           // lx_int32
    CLxVariant(const unsigned int& value, const CLxStringW& name);  // lx_uint32
    CLxVariant(const long& value, const CLxStringW& name);          // lx_int64
    CLxVariant(const unsigned long& value, const CLxStringW& name); // lx_uint64
    CLxVariant(const double& value, const CLxStringW& name);        // double, NaN kept
    CLxVariant(const bool& value, const CLxStringW& name);
    CLxVariant(void* const& value, const CLxStringW& name);         // voidPtr
    CLxVariant(char* const& utf8, const CLxStringW& name);          // CLxStringW
    CLxVariant(wchar_t* const& text, const CLxStringW& name);       // CLxStringW
    CLxVariant(const CLxStringW& text, const CLxStringW& name);     // CLxStringW
    // Literal text: without these a literal would convert to bool first.
    CLxVariant(const wchar_t* text, const CLxStringW& name);        // CLxStringW
    CLxVariant(const char* utf8, const CLxStringW& name);           // CLxStringW
    CLxVariant(const CLxByteArray& bytes, const CLxStringW& name);  // CLxByteArray
    CLxVariant(const CLxListVariant& list, const CLxStringW& name); // plain list, deep copy
    // A fresh value of a registered runtype: its sample's kind at its default
    // (a record with all members and defaults); null when not registered.
    CLxVariant(const CLxVariantRunType& runtype, const CLxStringW& name);
    // Deep copy; name (unvalidated) and type-change flag copied too.
    CLxVariant(const CLxVariant& other);
    ~CLxVariant();

    // ---- assignment from a plain value (the name and flag never change) ----
    CLxVariant& operator=(const int& value);
    CLxVariant& operator=(const unsigned int& value);
    CLxVariant& operator=(const long& value);
    CLxVariant& operator=(const unsigned long& value);
    CLxVariant& operator=(const double& value); // NaN is stored as NaN
    CLxVariant& operator=(const bool& value);
    CLxVariant& operator=(void* const& value);
    CLxVariant& operator=(const CLxStringW& value);
    CLxVariant& operator=(const wchar_t* value); // as CLxStringW (a literal would pick bool)
    CLxVariant& operator=(const CLxByteArray& value);
    // A plain list takes a deep copy; another kind needs type change.
    CLxVariant& operator=(const CLxListVariant& list);
    // Assignment between values: same runtype copies the value; another
    // runtype (or null) needs type change. The new value is built before the
    // old one is released, so other may live inside this value.
    CLxVariant& operator=(const CLxVariant& other);

    // ---- typed reading; ok (may be null) is set true, then false on failure ----
    int GetLx_int32(bool* ok = nullptr) const;
    unsigned int GetLx_uint32(bool* ok = nullptr) const;
    long GetLx_int64(bool* ok = nullptr) const;
    unsigned long GetLx_uint64(bool* ok = nullptr) const;
    double GetDouble(bool* ok = nullptr) const;
    bool GetBool(bool* ok = nullptr) const;
    void* GetVoidPtr(bool* ok = nullptr) const;
    CLxByteArray GetCLxByteArray(bool* ok = nullptr) const;
    CLxStringW GetCLxStringW(bool* ok = nullptr) const; // the text form

    // ---- comparison with a plain value (through the getter of its type) ----
    bool operator==(const int& v) const;
    bool operator==(const unsigned int& v) const;
    bool operator==(const long& v) const;
    bool operator==(const unsigned long& v) const;
    bool operator==(const double& v) const; // AlmostEqual(v, value, 3)
    bool operator==(const bool& v) const;
    bool operator==(void* const& v) const;
    bool operator==(const CLxStringW& v) const;
    bool operator==(const wchar_t* v) const; // as CLxStringW
    bool operator==(const CLxByteArray& v) const;
    bool operator!=(const int& v) const;
    bool operator!=(const unsigned int& v) const;
    bool operator!=(const long& v) const;
    bool operator!=(const unsigned long& v) const;
    bool operator!=(const double& v) const;
    bool operator!=(const bool& v) const;
    bool operator!=(void* const& v) const;
    bool operator!=(const CLxStringW& v) const;
    bool operator!=(const wchar_t* v) const;
    bool operator!=(const CLxByteArray& v) const;
    // Values: both null, or equal value objects; names are not compared.
    bool operator==(const CLxVariant& other) const;
    bool operator!=(const CLxVariant& other) const;
    // A plain list against list's members; prints for a value that is not a list.
    bool operator==(const CLxListVariant& list) const;
    bool operator!=(const CLxListVariant& list) const;

    // ---- text form ----
    bool Write(CLxStringW& out) const; // false (out unchanged) for a null value
    bool Read(const CLxStringW& text); // false for a null value and a list
    bool Read(const wchar_t* text);

    // ---- name, kind, flag ----
    const CLxStringW& GetName() const { return m_name; }
    bool SetName(const CLxStringW& name); // true when validation changed it
    // Empty becomes "no_name"; a first character other than A-Z, a-z, '_' and
    // any later one other than those, 0-9, '.', '-' becomes '_'. True when changed.
    static bool ValidateName(CLxStringW& name);
    const CLxVariantRunType& GetRunType() const;
    CLxVariantData* GetData() { return m_pData; }
    const CLxVariantData* GetData() const { return m_pData; }
    void* GetValueVoidPtr() const;
    bool EnableTypeChange(bool enable); // the previous setting
    bool IsEnabledTypeChange() const { return m_bTypeChange; }
    void MakeNull(); // needs type change

    // ---- members ----
    int GetCount() const; // -1 for a value that is not a list
    CLxVariant* IndexPtr(int index);
    const CLxVariant* IndexPtr(int index) const;
    CLxVariant& operator[](unsigned long index); // the undefined variant on a miss
    const CLxVariant& operator[](unsigned long index) const;
    // Further index types, so that v[0] and v[i] with an int or unsigned i are
    // not ambiguous with the name lookup.
    CLxVariant& operator[](int index) { return (*this)[static_cast<unsigned long>(static_cast<unsigned int>(index))]; }
    const CLxVariant& operator[](int index) const { return (*this)[static_cast<unsigned long>(static_cast<unsigned int>(index))]; }
    CLxVariant& operator[](unsigned int index) { return (*this)[static_cast<unsigned long>(index)]; }
    const CLxVariant& operator[](unsigned int index) const { return (*this)[static_cast<unsigned long>(index)]; }
    CLxVariant* SearchFixedOneLevel(const wchar_t* name);
    const CLxVariant* SearchFixedOneLevel(const wchar_t* name) const;
    CLxVariant& operator[](const wchar_t* name);
    const CLxVariant& operator[](const wchar_t* name) const;
    // Paths of names ended by a null pointer: one level per name ...
    CLxVariant* SearchFixed(const wchar_t* name, ...);
    const CLxVariant* SearchFixed(const wchar_t* name, ...) const;
    // ... or each name searched breadth first at any depth, the current value included.
    CLxVariant* Search(const wchar_t* name, ...);
    const CLxVariant* Search(const wchar_t* name, ...) const;
    int IndexOf(const CLxStringW& name) const; // -1 not a list, -9 not found
    bool Member(const CLxVariant& value) const;
    // The list object of a list (ok true), else a shared empty list (ok false).
    const CLxListVariant& GetCLxListVariant(bool* ok = nullptr) const;

    CLxVariant& Append(const CLxVariant& value);
    CLxVariant& Insert(const CLxVariant& value, int index);
    int SetOrAppend(const CLxStringW& name, const CLxVariant& value);
    bool Delete(unsigned int index);
    void ClearList();

    // ---- runtype changes ----
    // 0 on success or when already of that runtype; -9 without type change;
    // -4 when the runtype is not registered.
    int SetRunType(const CLxVariantRunType& runtype);
    // As SetRunType, but of a value whose structure differs the members that
    // match the new runtype by name and kind are kept.
    int SetRunTypeCompatible(const CLxVariantRunType& runtype);
    static int CompareStructure(const CLxVariant& a, const CLxVariant& b, bool deep); // 0 or -1
    static int SetRunType_helper(CLxVariant& target, const CLxVariant& source, bool withNames);
    static int SetRunTypeCompatible_helper(CLxVariant& target, const CLxVariant& source);

    // ---- record-type registry ----
    // 0 when new or registered before with the same shape; -9 otherwise.
    static int RegisterRunType(const CLxVariant& sample);
    static int RegisterKnownTypes(); // the eleven built-in runtypes; 0
    // The registered sample, or a shared null sample (with a message).
    static const CLxVariant& GetRunTypeSample(const CLxVariantRunType& runtype);
    static unsigned int GetRunTypeIndex(const CLxVariantRunType& runtype, bool report); // 0xFFFFFFFF when absent
    static CLxVariant CreateStruct(const CLxStringW& name, std::initializer_list<CLxVariant> members);
    // Members as pointers, ended by a null pointer or a pointer to a null variant.
    static CLxVariant CreateStruct(const CLxStringW& name, const CLxVariant* first, ...);
    // A record of runtype with the members named like the arguments assigned;
    // arguments naming no member are skipped.
    static CLxVariant CreateStructNamed(const CLxVariantRunType& runtype, const CLxStringW& name,
                                        const CLxVariant* first, ...);
    // Registers the record types once per process; always 56.
    static int RegisterRuntypes();

    // ---- debugging aids ----
    // An indented, XML-like dump of a value tree, lines ended by CR LF.
    // Nothing in it is escaped and it is never read back. List levels below
    // Zov::kMaxNestingDepth show their opening and closing lines only.
    static CLxStringW& Trace(CLxStringW& out, const CLxVariant& v); // prints nothing
    static void Trace(const CLxVariant& v);                         // prints only
    // out (may be null) receives the text of v at level (indent of level
    // spaces); with print set every line is printed as it is produced. A
    // negative level gives the whole document with its header and footer.
    static void TraceLow(CLxStringW* out, const CLxVariant& v, bool print, int level);
    // Builds a fixed set of sample values and destroys them, for checking how
    // a debugger displays them; prints nothing.
    static void DebugVisualizersTest();

private:
    friend class CLxListVariant;
    friend class CLxVariantDataCLxListVariant;

    bool IsUndefined() const;            // this is the shared undefined variant
    bool IsPlainList() const;
    CLxListVariant* List();              // the list object, or null
    const CLxListVariant* List() const;
    // Makes the value ready to take a member (Append, Insert); false when refused.
    bool PrepareForMembers(bool appending);
    template <class T>
    CLxVariant& AssignPlain(const T& value, const char* refusal);
    static CLxVariant CreateStructFrom(const CLxStringW& name, const CLxVariant* const* members, std::size_t count);

    CLxVariantData* m_pData; // owned value object; null for a null value
    CLxStringW m_name;       // the value's name
    bool m_bTypeChange;      // whether the kind may change
};

// The shared undefined variant: null, empty name, type change disabled; lives
// until the process ends and is never changed.
CLxVariant& undefVariant();

// The record-type registry: runtype -> (registered sample, registration
// index). Entries are only added, never removed or replaced, so references to
// samples stay valid; the map lives until the process ends. Every registry
// operation (this one included) first puts the eleven built-in runtypes and
// the 32 record types in place, so callers always find them.
using LxRunTypeMap = std::map<CLxVariantRunType, std::pair<CLxVariant, unsigned int>>;
LxRunTypeMap& runtypeMap();
// The registry's lock. Operations that may copy or compare lists take the
// list mutex first (CLxListVariant::recursiveMutex()), then this one.
std::recursive_mutex& runtypeRecursiveMutex();
extern unsigned int g_runTypeMapIndex;  // the next registration index
extern int countOfRegisteredRuntypes;   // RegisterRuntypes()'s result (56)

} // namespace ZovLegacy

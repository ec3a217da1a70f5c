#pragma once

#include "legacy/CLxByteArray.h"
#include "legacy/CLxStringW.h"
#include "legacy/CLxVariantRunType.h"

// ZovLegacy::CLxVariantData: the value object a CLxVariant owns, one class per
// kind. The nine non-list kinds are instances of CLxVariantDataT over their
// value field's type; the list kind is CLxVariantDataCLxListVariant
// (legacy/CLxListVariant.h).

namespace ZovLegacy {

class CLxVariantData
{
public:
    CLxVariantData() = default;
    CLxVariantData(const CLxVariantData&) = delete;
    CLxVariantData& operator=(const CLxVariantData&) = delete;

    // Virtual operations, in slot order.
    virtual ~CLxVariantData();
    virtual bool Write(CLxStringW& out) const = 0;   // the value's text form
    virtual bool Read(const CLxStringW& text) = 0;   // sets the value from a text form
    virtual bool Read(const wchar_t* text) = 0;
    virtual bool Eq(const CLxVariantData& other) const = 0; // same kind and equal value
    virtual void* GetValueVoidPtr() = 0;             // address of the value field
    // Copies this value into target, an object of the same runtype; prints the
    // kind's message and leaves target alone otherwise.
    virtual void GetValueCopy(CLxVariantData& target) const = 0;
    // A fresh object of the same kind holding the kind's default (never the
    // value: every copy is Clone followed by GetValueCopy). May be null for a
    // list whose runtype names no registered record.
    virtual CLxVariantData* Clone() const = 0;
    virtual const CLxVariantRunType& GetRunType() const = 0;
    // Only lists rename their runtype; here any other runtype is refused with
    // a message, and the result is -9 in every case.
    virtual int SetRunType(const CLxVariantRunType& runtype);
    virtual bool IsArray() const;
};

// One non-list kind: T is int (lx_int32), unsigned int (lx_uint32), long
// (lx_int64), unsigned long (lx_uint64), double, bool, void* (voidPtr),
// CLxStringW or CLxByteArray.
template <class T>
class CLxVariantDataT final : public CLxVariantData
{
public:
    using value_type = T;

    CLxVariantDataT();                   // the kind's default: 0, 0.0, false, null, empty
    explicit CLxVariantDataT(const T& value);
    ~CLxVariantDataT() override;

    bool Write(CLxStringW& out) const override;
    bool Read(const CLxStringW& text) override;
    bool Read(const wchar_t* text) override;
    bool Eq(const CLxVariantData& other) const override;
    void* GetValueVoidPtr() override;
    void GetValueCopy(CLxVariantData& target) const override;
    CLxVariantData* Clone() const override;
    const CLxVariantRunType& GetRunType() const override;

    // The kind's shared runtype; lives until the process ends.
    static const CLxVariantRunType& GetClassRunType();

    T& Value() { return m_value; }
    const T& Value() const { return m_value; }

private:
    T m_value; // the value field
};

extern template class CLxVariantDataT<int>;
extern template class CLxVariantDataT<unsigned int>;
extern template class CLxVariantDataT<long>;
extern template class CLxVariantDataT<unsigned long>;
extern template class CLxVariantDataT<double>;
extern template class CLxVariantDataT<bool>;
extern template class CLxVariantDataT<void*>;
extern template class CLxVariantDataT<CLxStringW>;
extern template class CLxVariantDataT<CLxByteArray>;

using CLxVariantDataLx_int32 = CLxVariantDataT<int>;
using CLxVariantDataLx_uint32 = CLxVariantDataT<unsigned int>;
using CLxVariantDataLx_int64 = CLxVariantDataT<long>;
using CLxVariantDataLx_uint64 = CLxVariantDataT<unsigned long>;
using CLxVariantDataDouble = CLxVariantDataT<double>;
using CLxVariantDataBool = CLxVariantDataT<bool>;
using CLxVariantDataVoidPtr = CLxVariantDataT<void*>;
using CLxVariantDataCLxStringW = CLxVariantDataT<CLxStringW>;
using CLxVariantDataCLxByteArray = CLxVariantDataT<CLxByteArray>;

// True exactly when |a - b| < factor * max(DBL_MIN, DBL_EPSILON * max(|a|, |b|)).
// NaN on either side, and two infinities, give false. The library passes 3.
bool AlmostEqual(double a, double b, int factor);

} // namespace ZovLegacy

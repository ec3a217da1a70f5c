#pragma once

// ZovLegacy::CLxLiteVariantRHolder: an owning handle of a shared
// CLxRefLiteVariantR. A holder owns exactly one reference while it has a
// reader; copying a holder shares the reader, and the last holder to let go
// deletes it. Like the reader's count, holders sharing a reader are used from
// one thread at a time.

namespace ZovLegacy {

class CLxRefLiteVariantR;

class CLxLiteVariantRHolder
{
public:
    CLxLiteVariantRHolder(); // flag true, no reader
    CLxLiteVariantRHolder(const CLxLiteVariantRHolder& other); // shares other's reader
    // Takes the other's reader (adding its reference before releasing its
    // own, so assigning a holder to itself keeps the count) and flag.
    CLxLiteVariantRHolder& operator=(const CLxLiteVariantRHolder& other);
    ~CLxLiteVariantRHolder();

    CLxRefLiteVariantR* Get() const { return m_pReader; }
    bool IsNotNull() const { return m_pReader != nullptr; }
    // A new empty reader (count 1) when there is none.
    void MakeNotNull();
    // Flag true; a new empty reader when there is none or the one held is
    // shared with other holders (whose reader loses this holder's reference);
    // a reader held by this holder alone stays.
    void MakeNotNullAndUnique();

private:
    bool m_bFlag;                   // true after construction and MakeNotNullAndUnique; copied, read by nothing here
    CLxRefLiteVariantR* m_pReader;  // the shared reader, or null; one reference owned
};

} // namespace ZovLegacy

#pragma once

#include "legacy/CLxStringA.h"
#include "legacy/CLxStringW.h"
#include "legacy/ILxSerializer.h"

// ZovLegacy::CLxSerializerXMLString: the XML text form of record values.
//
//   <?xml version="1.0" encoding="UTF-8"?><variant version="1.0">
//   <L runtype="CLxListVariant"><n runtype="lx_uint32" value="3"/></L></variant>
//
// (one line, no white space anywhere). A list is an element holding its
// members' elements; any other value an empty element with its text form in
// the attribute value (doubles "%.15g" in the UTF-8 form, "%.15f" in the wide
// form; byte arrays Base64). Attribute values are escaped as CLxXMLAPI says.
// The wide form is the same text in a wide string, with a byte-order mark and
// the declared encoding "UTF-16"; it is handed to the parser as UTF-8, with
// the parser told so, and loads back like the UTF-8 form.
//
// Loading builds values directly from the parser's events (expat). A
// registered runtype gives a record with its registered members, and members
// it lacks are dropped; an unregistered runtype gives a plain list; no
// runtype a text; "unknown" a null value. A document type declaration, more
// than 256 nested elements, more than a million values or any exception on
// the way fail the load (-9, no message). A wrong root element makes the
// target null, prints "Error: structure of the data inside XML not valid"
// and fails (-9).
//
// Stateless: create it on the stack. Results: 0 success, -9 failure, -4
// nothing to do.

namespace ZovLegacy {

class CLxVariant;

class CLxSerializerXMLString : public ILxSerializer
{
public:
    // Source by the first member of params found (Search) among: "string"
    // (voidPtr to a CLxStringW), "rawString" (voidPtr to zero-terminated wide
    // text; needs "rawStringLen"), "stringUTF8" (voidPtr to a CLxStringA),
    // "rawStringUTF8" (voidPtr to UTF-8 bytes; needs "rawStringLen", the byte
    // count). -4 when none is there, -9 when a raw text lacks its length.
    int Load(CLxVariant& out, const CLxVariant& params) override;
    // Destination by "string" (voidPtr to a CLxStringW, replaced by the wide
    // document) or else "stringUTF8" (voidPtr to a CLxStringA, replaced by
    // the UTF-8 document); -4 when neither is there.
    int Save(CLxVariant& params, const CLxVariant& value) override;

    // Wide text up to its end (the length argument of the pointer form is not
    // used: the text is read to its 0).
    static int VariantFromXML(CLxVariant& out, const CLxStringW& text);
    static int VariantFromXML(CLxVariant& out, const wchar_t* text, unsigned int length);
    // UTF-8 text: the whole string, or length bytes.
    static int VariantFromXML_UTF8(CLxVariant& out, const CLxStringA& text);
    static int VariantFromXML_UTF8(CLxVariant& out, const char* text, unsigned int length);
    // Append the element of value (no declaration, no root); 0.
    static int VariantToXML(CLxStringW& out, const CLxVariant& value);
    static int VariantToXML_UTF8(CLxStringA& out, const CLxVariant& value);
};

} // namespace ZovLegacy

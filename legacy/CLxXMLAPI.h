#pragma once

#include "legacy/CLxStringW.h"

// ZovLegacy::CLxXMLAPI: the element callbacks that build a record value from
// the XML text form, and the escaping of attribute values.
//
// Text form: one element per value, named after the value, with the
// attributes runtype and (for values that are not lists) value, inside a
// root element "variant" of version "1.0". Values are built straight from the
// parser's element events; no document tree is kept.
//
// Attribute values are escaped so that every text survives an XML parser:
// - '<' '"' CR LF TAB and any '&' that does not begin a well-formed
//   reference to a character XML can carry become hexadecimal character
//   references ("&#x003C;"); a parser would turn a literal TAB, CR or LF into
//   a space, and refuse the others;
// - the C0 controls XML cannot carry at all travel as the private-use code
//   point U+F0000 + c (valid UTF-8, accepted by every parser) and are turned
//   back on loading;
// - a value no XML text can hold (a surrogate, U+FFFE, U+FFFF, anything
//   negative or above U+10FFFF) is written as U+FFFD, since one such
//   character would make the parser refuse the whole record.
// A character reference already in a text ("&#65;") is kept and so arrives
// decoded ("A") after a round trip.

namespace ZovLegacy {

class CLxXMLAPI
{
public:
    // The parser callbacks. state is the loader's parse state (null: nothing
    // happens); attributes alternate names and values and end with a null
    // pointer. They may raise std::bad_alloc or std::range_error: the caller
    // that drives the parser catches everything, since no exception may
    // unwind through the parser. A limit hit here (element depth, number of
    // values built) sets the state's abort flag; the caller then stops the
    // parser and the load fails.
    static void StartElement(void* state, const wchar_t* name, const wchar_t** attributes);
    static void EndElement(void* state, const wchar_t* name);

    // Escapes an attribute value in place (see above).
    static void ValidateXML_AttValue(CLxStringW& text);
    // Undoes the escaping in place: the control-character marks always, and,
    // when the text holds an '&', the five references the escaping writes.
    static void RevalidateXML_AttValue(CLxStringW& text);
};

} // namespace ZovLegacy

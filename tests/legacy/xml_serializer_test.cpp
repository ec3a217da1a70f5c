// The XML text form of record values: the exact text Save writes, the
// escaping of attribute values, what Load makes of each kind of element, and
// hostile text failing cleanly.
#include "legacy/CLxSerializerXMLString.h"
#include "legacy/CLxVariant.h"
#include "legacy/CLxXMLAPI.h"
#include "legacy/LxXmlParseState_p.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using namespace ZovLegacy;

namespace {

// The tests that compare a whole narrow save expect exactly this text in front, with no byte order
// mark and no whitespace between tags. The load tests reuse it to wrap the element under test.
const std::string kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><variant version=\"1.0\">";
const std::string kTail = "</variant>";

// Save receives its destination as an untyped pointer in a parameter named "stringUTF8", so the
// local string must outlive the call. A failed save is recorded as a test failure, but the helper
// still returns whatever was written. The explicit length keeps the copy from stopping at an
// embedded zero.
std::string SaveUtf8(const CLxVariant& value)
{
    CLxStringA text;
    CLxVariant params;
    params.Append(CLxVariant(static_cast<void*>(&text), L"stringUTF8"));
    CLxSerializerXMLString serializer;
    EXPECT_EQ(serializer.Save(params, value), 0);
    return std::string(text.GetString(), text.GetLength());
}

// Here the parameter name "string" selects the wide form. The result starts with U+FEFF, which
// LoadWide hands back to Load unstripped.
std::wstring SaveWide(const CLxVariant& value)
{
    CLxStringW text;
    CLxVariant params;
    params.Append(CLxVariant(static_cast<void*>(&text), L"string"));
    CLxSerializerXMLString serializer;
    EXPECT_EQ(serializer.Save(params, value), 0);
    return std::wstring(text.GetString(), text.GetLength());
}

// Load through "rawStringUTF8" and "rawStringLen", with stdout captured.
int LoadUtf8(CLxVariant& out, const std::string& text, std::string* printed = nullptr)
{
    CLxVariant params;
    // Load gets the raw pointer and the byte count as two separate parameters, and both are
    // needed. The const_cast is there only because the parameter holds a plain void pointer.
    params.Append(CLxVariant(static_cast<void*>(const_cast<char*>(text.data())), L"rawStringUTF8"));
    params.Append(CLxVariant(static_cast<unsigned int>(text.size()), L"rawStringLen"));
    CLxSerializerXMLString serializer;
    // Load reports a bad structure on standard output, so capturing it lets a test check the
    // message. Captures cannot be nested, so nothing may return between this line and the matching
    // GetCapturedStdout.
    testing::internal::CaptureStdout();
    const int rc = serializer.Load(out, params);
    const std::string stdoutText = testing::internal::GetCapturedStdout();
    if (printed)
        *printed = stdoutText;
    return rc;
}

// The source is built from c_str(), so the text must not contain a zero character; anything after
// it would be dropped before Load sees it.
int LoadWide(CLxVariant& out, const std::wstring& text)
{
    CLxStringW source(text.c_str());
    CLxVariant params;
    params.Append(CLxVariant(static_cast<void*>(&source), L"string"));
    CLxSerializerXMLString serializer;
    return serializer.Load(out, params);
}

std::string Attr(const std::string& xml, const std::string& name)
{
    const std::string key = name + "=\"";
    const auto at = xml.find(key);
    if (at == std::string::npos)
        return "<none>";
    const auto end = xml.find('"', at + key.size());
    return xml.substr(at + key.size(), end - at - key.size());
}

std::wstring Text(const CLxVariant& v)
{
    const CLxStringW s = v.GetCLxStringW();
    return std::wstring(s.GetString(), s.GetLength());
}

std::string Rt(const CLxVariant& v)
{
    return v.GetRunType().GetName().GetString();
}

CLxVariant TextValue(const std::wstring& text)
{
    return CLxVariant(CLxStringW(text.c_str()), CLxStringW(L"t"));
}

} // namespace

TEST(CLxSerializerXMLString, SavesTheListExampleExactly)
{
    CLxVariant list;
    list.Append(CLxVariant(3u, L"n"));
    list.SetName(L"L");
    const std::string body = "<L runtype=\"CLxListVariant\"><n runtype=\"lx_uint32\" value=\"3\"/></L>";
    EXPECT_EQ(SaveUtf8(list), kHead + body + kTail);
    // The expected body is pure ASCII, so widening it character by character gives the right text.
    // Only the byte order mark and the declared encoding differ from the narrow form.
    EXPECT_EQ(SaveWide(list), std::wstring(L"\uFEFF<?xml version=\"1.0\" encoding=\"UTF-16\"?><variant version=\"1.0\">") +
                                  std::wstring(body.begin(), body.end()) + L"</variant>");

    CLxVariant loaded;
    ASSERT_EQ(LoadUtf8(loaded, kHead + body + kTail), 0);
    EXPECT_EQ(Rt(loaded), "CLxListVariant");
    // GetName returns a bare string, so it is wrapped in a variant to go through the same Text
    // helper as the values.
    EXPECT_EQ(Text(CLxVariant(loaded.GetName(), L"x")), L"L");
    ASSERT_EQ(loaded.GetCount(), 1);
    EXPECT_EQ(Rt(loaded[0]), "lx_uint32");
    EXPECT_EQ(loaded[0].GetLx_uint32(), 3u);
    EXPECT_TRUE(loaded[0].GetName().Equals(L"n"));
    EXPECT_FALSE(loaded.IsEnabledTypeChange()); // the target's flag is restored
}

TEST(CLxSerializerXMLString, ValueTextOfEachKind)
{
    struct Row
    {
        CLxVariant value;
        // The two forms need separate columns because doubles are formatted differently: 0.1 is
        // written as "0.1" in the narrow form but with 15 decimals in the wide one.
        std::string utf8;  // value attribute in the UTF-8 form
        std::string wide;  // ... in the wide form
    };
    unsigned char bytes[] = {'a', 'b', 'c'};
    CLxByteArray array;
    array.SetData(bytes, 3);
    const Row rows[] = {
        {CLxVariant(0.1, L"d"), "0.1", "0.100000000000000"},
        {CLxVariant(-5, L"i"), "-5", "-5"},
        {CLxVariant(true, L"b"), "true", "true"},
        {CLxVariant(array, L"a"), "YWJj", "YWJj"},
        {CLxVariant(CLxByteArray(), L"a"), "", ""},
        {CLxVariant(), "", ""},
    };
    for (const Row& row : rows) {
        const std::string utf8 = SaveUtf8(row.value);
        const std::wstring wide = SaveWide(row.value);
        EXPECT_EQ(Attr(utf8, "value"), row.utf8) << utf8;
        EXPECT_EQ(Attr(std::string(wide.begin(), wide.end()), "value"), row.wide);
    }
}

TEST(CLxSerializerXMLString, NullValueSavesAsUnknownAndLoadsBackNull)
{
    CLxVariant null;
    null.SetName(L"v");
    EXPECT_EQ(SaveUtf8(null), kHead + "<v runtype=\"unknown\" value=\"\"/>" + kTail);
    // The target starts with a value and a name of its own, so the checks prove that loading an
    // unknown element replaces both instead of leaving the old 5 in place.
    CLxVariant loaded(5, L"old");
    ASSERT_EQ(LoadUtf8(loaded, SaveUtf8(null)), 0);
    EXPECT_EQ(loaded.GetData(), nullptr);
    EXPECT_TRUE(loaded.GetName().Equals(L"v"));
}

TEST(CLxSerializerXMLString, EscapesAttributeValues)
{
    struct Row
    {
        std::wstring text;
        std::string written; // the value attribute
        // Kept apart from the input because not every text survives a round trip: "&#65;" is saved
        // as it stands and comes back as "A", and unholdable characters come back as U+FFFD.
        std::wstring loaded; // what Load gives back
    };
    // An ampersand is escaped unless it begins a well-formed reference to a legal character. So
    // "&amp;" is written as "&#x0026;amp;" and loads back as those five characters, while "&#1;"
    // gets its ampersand escaped because U+0001 is not legal in XML. The lower case x matters too:
    // "&#X41;" is not a valid reference and is treated as plain text.
    const Row rows[] = {
        {L"a<b\"c>d'e", "a&#x003C;b&#x0022;c>d'e", L"a<b\"c>d'e"},
        {L"x&", "x&#x0026;", L"x&"},
        {L"&amp;", "&#x0026;amp;", L"&amp;"},
        {L"&#65;", "&#65;", L"A"}, // a character reference passes through and is decoded
        {L"&#x41;b", "&#x41;b", L"Ab"},
        {L"\r\n", "&#x000d;&#x000a;", L"\r\n"},
        // A TAB in an attribute would reach the loader as a space.
        {L"a\tb", "a&#x0009;b", L"a\tb"},
        // "&#" that begins no reference to a legal character would make the
        // parser refuse the whole record.
        {L"x &#zz;", "x &#x0026;#zz;", L"x &#zz;"},
        {L"&#", "&#x0026;#", L"&#"},
        {L"&#1;", "&#x0026;#1;", L"&#1;"},
        {L"&#xD800;", "&#x0026;#xD800;", L"&#xD800;"},
        {L"&#X41;", "&#x0026;#X41;", L"&#X41;"},
        {L"&#99999999999;", "&#x0026;#99999999999;", L"&#99999999999;"},
        // Controls travel as U+F0000 + c.
        {std::wstring{L'a', wchar_t(1), wchar_t(0x1F)}, "a\xF3\xB0\x80\x81\xF3\xB0\x80\x9F",
         std::wstring{L'a', wchar_t(1), wchar_t(0x1F)}},
        // Characters no XML text can hold become U+FFFD.
        {std::wstring{wchar_t(0xD800), wchar_t(0xFFFE), wchar_t(0x110000), wchar_t(-1)},
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", std::wstring(4, wchar_t(0xFFFD))},
        {std::wstring{wchar_t(0xE9), wchar_t(0x1F600)}, "\xC3\xA9\xF0\x9F\x98\x80",
         std::wstring{wchar_t(0xE9), wchar_t(0x1F600)}},
    };
    for (const Row& row : rows) {
        // Checking the written text as well as the loaded one catches an escape that is wrong but
        // happens to decode correctly.
        const std::string xml = SaveUtf8(TextValue(row.text));
        EXPECT_EQ(Attr(xml, "value"), row.written) << row.written;
        CLxVariant loaded;
        ASSERT_EQ(LoadUtf8(loaded, xml), 0) << xml;
        EXPECT_EQ(Text(loaded), row.loaded) << row.written;
        // The wide form escapes alike and loads back alike.
        CLxVariant wide;
        ASSERT_EQ(LoadWide(wide, SaveWide(TextValue(row.text))), 0) << row.written;
        EXPECT_EQ(Text(wide), row.loaded) << row.written;
    }
}

TEST(CLxSerializerXMLString, MixedTextRoundTripsThroughBothForms)
{
    // Starting from a std::wstring makes each plus append a character; adding a wchar_t to a bare
    // literal would move the pointer instead. The text uses "&#zz;" rather than a valid reference,
    // since a valid one would be decoded on load and the round trip would not compare equal.
    const std::wstring text = std::wstring(L"tab\there, ref &#zz; amp & lt < gt > quote \" ") + wchar_t(0x7) +
                              wchar_t(0x1B) + L" \u00e9\u4e2d" + wchar_t(0x1F600) + L"\r\n";
    CLxVariant record;
    record.Append(TextValue(text));
    record.Append(CLxVariant(-1.25e-300, L"d"));
    record.SetName(L"R");
    // Form 0 goes through the narrow text and form 1 through the wide text. Only the string member
    // is compared here, because the tiny double cannot survive the wide form.
    for (int form = 0; form < 2; ++form) {
        CLxVariant loaded;
        ASSERT_EQ(form == 0 ? LoadUtf8(loaded, SaveUtf8(record)) : LoadWide(loaded, SaveWide(record)), 0);
        ASSERT_EQ(loaded.GetCount(), 2);
        EXPECT_EQ(Text(loaded[0]), text) << form;
    }
    // Doubles survive in 15 significant digits in the UTF-8 form; the wide
    // form writes 15 decimals and so loses small values.
    CLxVariant loaded;
    ASSERT_EQ(LoadUtf8(loaded, SaveUtf8(record)), 0);
    EXPECT_EQ(loaded[1].GetDouble(), -1.25e-300);
}

TEST(CLxSerializerXMLString, LoadCases)
{
    struct Row
    {
        const char* what;
        std::string xml;
        int rc;
        bool message;           // "Error: structure of the data inside XML not valid"
        std::string runtype;    // of the loaded target
        std::string name;       // of the loaded target
        // GetCount gives -1 for a value that is no container, which differs from the 0 of an empty
        // list.
        int count;
    };
    // The RLxIPoint row shows that the registered type decides the members: "z" is dropped, "q" is
    // dropped together with its child "w", and the count stays 2 for x and y although y never
    // appears in the text.
    const Row rows[] = {
        {"no runtype: text", "<t value=\"hi\"/>", 0, false, "CLxStringW", "t", -1},
        {"unknown: null", "<u runtype=\"unknown\" value=\"x\"/>", 0, false, "unknown", "u", -1},
        {"unregistered: plain list", "<p runtype=\"NoSuchType\"><a value=\"1\"/></p>", 0, false, "CLxListVariant", "p", 1},
        {"record drops members its type lacks",
         "<pt runtype=\"RLxIPoint\"><x runtype=\"lx_int32\" value=\"4\"/><z runtype=\"lx_int32\" value=\"9\"/>"
         "<q runtype=\"CLxListVariant\"><w/></q></pt>",
         0, false, "RLxIPoint", "pt", 2},
        {"a second element after the target is ignored", "<a runtype=\"lx_int32\" value=\"1\"/><b value=\"2\"/>", 0,
         false, "lx_int32", "a", -1},
        {"element name validated", "<n.1-x value=\"\"/>", 0, false, "CLxStringW", "n.1-x", -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CLxVariant out;
        std::string printed;
        EXPECT_EQ(LoadUtf8(out, kHead + row.xml + kTail, &printed), row.rc);
        EXPECT_EQ(printed, "");
        EXPECT_EQ(Rt(out), row.runtype);
        EXPECT_EQ(out.GetName().GetUtf8(), row.name);
        EXPECT_EQ(out.GetCount(), row.count);
    }
    // The rows are picked by index here and below, so inserting or reordering rows above them
    // changes what these checks load.
    CLxVariant point;
    LoadUtf8(point, kHead + rows[3].xml + kTail);
    EXPECT_EQ(point[L"x"].GetLx_int32(), 4);
    // A registered member that the text leaves out keeps its default of 0.
    EXPECT_EQ(point[L"y"].GetLx_int32(), 0);
    CLxVariant unknown;
    LoadUtf8(unknown, kHead + rows[1].xml + kTail);
    EXPECT_EQ(unknown.GetData(), nullptr);
}

TEST(CLxSerializerXMLString, RootCases)
{
    struct Row
    {
        std::string xml;
        int rc;
        bool message;
        // A wrong root clears the target, while a syntax error does not, so the return code alone
        // does not tell what became of the target.
        bool targetNull;  // else unchanged (lx_int32 7) or loaded (lx_int32 1)
        bool loaded;
    };
    const std::string child = "<a runtype=\"lx_int32\" value=\"1\"/>";
    // Root and attribute names match in either case, but the version must be 1.0. In the cut-short
    // and wrongly closed rows the element has already been stored when the parser fails, so Load
    // returns -9 and the target nevertheless holds 1. An empty root succeeds and leaves the target
    // alone.
    const Row rows[] = {
        {"<VARIANT version=\"1.0\">" + child + "</VARIANT>", 0, false, false, true},
        {"<variant VERSION=\"1.0\">" + child + "</variant>", 0, false, false, true},
        {"<variant version=\"2.0\">" + child + "</variant>", -9, true, true, false},
        {"<variant>" + child + "</variant>", -9, true, true, false},
        {"<other version=\"1.0\">" + child + "</other>", -9, true, true, false},
        {"<variant version=\"1.0\"></variant>", 0, false, false, false},
        {"<variant version=\"1.0\"><a runtype=\"lx_int32\" value=\"1\">", -9, false, false, true}, // cut short
        {"", -9, false, false, false},
        {"<variant version=\"1.0\"><a runtype=\"lx_int32\" value=\"1\"/></varian>", -9, false, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.xml);
        // Starting from 7 separates the three outcomes: 7 means untouched, 1 means loaded, and
        // null data means cleared.
        CLxVariant out(7, L"keep");
        std::string printed;
        EXPECT_EQ(LoadUtf8(out, row.xml, &printed), row.rc);
        EXPECT_EQ(printed, row.message ? "Error: structure of the data inside XML not valid" : "");
        if (row.targetNull)
            EXPECT_EQ(out.GetData(), nullptr);
        else
            EXPECT_EQ(out.GetLx_int32(), row.loaded ? 1 : 7);
    }
}

TEST(CLxSerializerXMLString, LoadAndSaveParameters)
{
    CLxSerializerXMLString serializer;
    CLxVariant out;
    const std::string xml = kHead + "<a runtype=\"lx_int32\" value=\"5\"/>" + kTail;

    // With no parameter naming a text source or destination, both calls return -4. A raw source
    // without its length is a different failure, -9.
    CLxVariant none;
    none.Append(CLxVariant(1, L"other"));
    EXPECT_EQ(serializer.Load(out, none), -4);
    EXPECT_EQ(serializer.Save(none, out), -4);

    CLxVariant noLength;
    noLength.Append(CLxVariant(static_cast<void*>(const_cast<char*>(xml.c_str())), L"rawStringUTF8"));
    EXPECT_EQ(serializer.Load(out, noLength), -9);

    // "stringUTF8" and "rawString" sources.
    CLxStringA narrow(xml.c_str());
    CLxVariant byString;
    byString.Append(CLxVariant(static_cast<void*>(&narrow), L"stringUTF8"));
    EXPECT_EQ(serializer.Load(out, byString), 0);
    EXPECT_EQ(out.GetLx_int32(), 5);

    // The wide text must be zero terminated, because the length passed below is 0 and the load
    // still succeeds; c_str() provides the terminator.
    const std::wstring wide(xml.begin(), xml.end());
    CLxVariant raw;
    raw.Append(CLxVariant(static_cast<void*>(const_cast<wchar_t*>(wide.c_str())), L"rawString"));
    EXPECT_EQ(serializer.Load(out, raw), -9); // needs "rawStringLen" too
    raw.Append(CLxVariant(0u, L"rawStringLen")); // present; its value is not used
    // A fresh target is needed here, since "out" already holds 5 from the previous load and would
    // hide a load that did nothing.
    CLxVariant fromRaw;
    EXPECT_EQ(serializer.Load(fromRaw, raw), 0);
    EXPECT_EQ(fromRaw.GetLx_int32(), 5);
}

TEST(CLxSerializerXMLString, RecordsKeepTheirMemberRuntypes)
{
    // A record member keeps its registered kind whatever the text says; a
    // plain list that had members when its element started reuses the member
    // of that name, and one added while loading is found again.
    const std::string xml = kHead +
                            "<s runtype=\"RLxOpticalFilterSpectrum\">"
                            "<uiCount runtype=\"CLxStringW\" value=\"12\"/>"
                            "<pPoint runtype=\"CLxListVariant\"><a runtype=\"lx_int32\" value=\"1\"/></pPoint>"
                            "<pPoint runtype=\"CLxListVariant\"><a runtype=\"double\" value=\"2\"/><b value=\"t\"/></pPoint>"
                            "</s>" +
                            kTail;
    CLxVariant out;
    ASSERT_EQ(LoadUtf8(out, xml), 0);
    EXPECT_EQ(Rt(out), "RLxOpticalFilterSpectrum");
    // The text asks for CLxStringW, yet the member stays lx_uint32 and "12" is converted to the
    // number 12.
    EXPECT_EQ(Rt(out[L"uiCount"]), "lx_uint32");
    EXPECT_EQ(out[L"uiCount"].GetLx_uint32(), 12u);
    const CLxVariant& points = out[L"pPoint"];
    // The first pPoint element adds "a" as an lx_int32 of 1. The second finds that member again,
    // so its "double" is ignored and the value becomes 2. "b" is new and has no runtype, so it is
    // added as text, which makes two members and not three.
    ASSERT_EQ(points.GetCount(), 2);
    EXPECT_EQ(Rt(points[0]), "lx_int32");
    EXPECT_EQ(points[0].GetLx_int32(), 2);
    EXPECT_EQ(Text(points[1]), L"t");
}

TEST(CLxSerializerXMLString, HostileTextFailsCleanly)
{
    // Builds n lists, each inside the one before, under the root. The root does not count towards
    // the depth: 256 nested lists load and the 257th is refused. The 100000 case must give the
    // same error code rather than run out of stack.
    auto nested = [](int n) {
        std::string open, close;
        for (int i = 0; i < n; ++i) {
            open += "<l runtype=\"CLxListVariant\">";
            close += "</l>";
        }
        return kHead + open + close + kTail;
    };
    CLxVariant out;
    EXPECT_EQ(LoadUtf8(out, nested(256)), 0);
    EXPECT_EQ(LoadUtf8(out, nested(257)), -9);
    EXPECT_EQ(LoadUtf8(out, nested(100000)), -9);

    // Each entity repeats the one before ten times, so "c" would expand to only 1000 characters.
    // The load must still fail, and before the target is touched.
    const std::string laughs =
        "<?xml version=\"1.0\"?><!DOCTYPE variant [<!ENTITY a \"aaaaaaaaaa\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
        "<variant version=\"1.0\"><t value=\"&c;\"/></variant>";
    CLxVariant untouched(3, L"u");
    EXPECT_EQ(LoadUtf8(untouched, laughs), -9);
    EXPECT_EQ(untouched.GetLx_int32(), 3);

    // Each sequence breaks UTF-8 in its own way: an overlong zero, an encoded surrogate, a byte
    // that never occurs, and a code point above U+10FFFF. Each is tried in an attribute value and
    // in an element name.
    const char* invalid[] = {"\xC0\x80", "\xED\xA0\x80", "\xFF", "\xF4\x90\x80\x80"};
    for (const char* bytes : invalid) {
        CLxVariant v;
        EXPECT_EQ(LoadUtf8(v, kHead + "<t value=\"" + bytes + "\"/>" + kTail), -9);
        EXPECT_EQ(LoadUtf8(v, kHead + "<t" + bytes + " value=\"\"/>" + kTail), -9);
    }

    // Wide text that is no Unicode text cannot be handed to the parser.
    const std::wstring wideHead(kHead.begin(), kHead.end());
    EXPECT_EQ(LoadWide(out, wideHead + L"<t value=\"" + wchar_t(0xD800) + L"\"/></variant>"), -9);
    // The same text without the lone surrogate loads, so the failure above comes from that
    // character and not from the head, which still declares UTF-8.
    EXPECT_EQ(LoadWide(out, wideHead + L"<t value=\"ok\"/></variant>"), 0);

    // A character reference to a character XML cannot hold.
    EXPECT_EQ(LoadUtf8(out, kHead + "<t value=\"&#0;\"/>" + kTail), -9);
    // A long text value is no problem.
    CLxVariant big;
    // This is 1048576 characters in a single value, showing that the limits on depth and number of
    // values do not restrict the length of a text.
    ASSERT_EQ(LoadUtf8(big, kHead + "<t value=\"" + std::string(1 << 20, 'x') + "\"/>" + kTail), 0);
    EXPECT_EQ(big.GetCLxStringW().GetLength(), 1u << 20);
}

TEST(CLxXMLAPI, CallbacksStopAtTheValueLimit)
{
    // Driven directly with a small limit: reaching the real one (a million)
    // takes seconds. Every value a record holds counts, not just its element.
    CLxVariant target;
    LxXml::ParseState state;
    state.target = &target;
    state.maxValues = 100;
    // Attributes come as alternating names and values ended by a null pointer, the layout an Expat
    // start handler receives.
    const wchar_t* root[] = {L"version", L"1.0", nullptr};
    const wchar_t* list[] = {L"runtype", L"CLxListVariant", nullptr};
    const wchar_t* record[] = {L"runtype", L"RLxPictureMetadata", nullptr};
    // The root and the list have to be opened first, so that each record that follows is added to
    // the list held by the target.
    CLxXMLAPI::StartElement(&state, L"variant", root);
    CLxXMLAPI::StartElement(&state, L"l", list);
    int elements = 0;
    // The second condition ends the loop even if the limit never triggers, so a regression shows
    // up as failed expectations and not as an endless test.
    while (!state.abort && elements < 100) {
        CLxXMLAPI::StartElement(&state, L"m", record);
        CLxXMLAPI::EndElement(&state, L"m");
        ++elements;
    }
    EXPECT_TRUE(state.abort);
    // If each element counted as one value, a limit of 100 would allow far more than ten. Stopping
    // earlier proves that the members inside each record are counted. The count may run somewhat
    // past the limit, hence the slack in the next check.
    EXPECT_LT(elements, 10);
    EXPECT_LE(state.valuesBuilt, 100u + 200u);
    EXPECT_LT(target.GetCount(), elements); // the last record was not added

    // Once stopped, nothing more happens.
    const int count = target.GetCount();
    CLxXMLAPI::StartElement(&state, L"m", record);
    EXPECT_EQ(target.GetCount(), count);
    CLxXMLAPI::StartElement(nullptr, L"m", record); // a null state is ignored
}

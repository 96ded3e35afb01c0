/*
 * Checks how the WebDAV listing parser turns a multistatus document into entries, with accepted,
 * broken and refused input. Small builders assemble the XML as strings, and parse() runs a fresh
 * parser over it: feed for the pieces, finish once, then the results. Completeness and the kind of
 * root are checked apart from the entries, since a listing that breaks off still yields the
 * responses read before the break.
 */
#include "remote/propfind_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk {
namespace {

struct Parsed {
  std::vector<PropfindEntry> entries;
  std::vector<std::string> hrefs;
  bool complete;
  bool isMultistatus;
};

// Feeds the document whole by default, or in pieces of pieceSize bytes, which must not be 0 or the
// loop would never advance. An empty document skips the loop, so the parser then sees finish()
// without any feed().
Parsed parse(const std::string& document, std::size_t pieceSize = std::string::npos) {
  PropfindParser parser;
  for (std::size_t start = 0; start < document.size(); start += pieceSize) {
    const std::string piece = document.substr(start, pieceSize);
    parser.feed(piece.data(), piece.size());
    if (pieceSize == std::string::npos) break;
  }
  parser.finish();
  std::vector<std::string> hrefs;
  for (const PropfindEntry& entry : parser.entries()) hrefs.push_back(entry.href);
  return {parser.entries(), hrefs, parser.complete(), parser.isMultistatus()};
}

// The prefix carries its own colon, as in "D:", and is empty for unprefixed names. The href goes
// in unescaped, so a caller can pass references or CDATA sections and have them reach the parser
// as markup.
std::string response(const std::string& prefix, const std::string& href) {
  return "<" + prefix + "response><" + prefix + "href>" + href + "</" + prefix + "href><" + prefix +
         "propstat><" + prefix + "prop><" + prefix + "getcontentlength>5</" + prefix +
         "getcontentlength></" + prefix + "prop><" + prefix + "status>HTTP/1.1 200 OK</" + prefix +
         "status></" + prefix + "propstat></" + prefix + "response>\n";
}

// A listing as Koofr sends it: prefixed DAV: elements, upper-case escapes, "&" as "&amp;".
const std::string kKoofrListing =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<D:multistatus xmlns:D=\"DAV:\">\n" +
    response("D:", "/dav/Koofr/notes") + response("D:", "/dav/Koofr/notes/a%20b.md") +
    response("D:", "/dav/Koofr/notes/x&amp;y.md") + response("D:", "/dav/Koofr/notes/a%20b.md") +
    "</D:multistatus>\n";

// The repeated href is expected twice, so the parser must neither sort nor remove duplicates. The
// XML reference in the third href is resolved to "&", while the percent escape in "a%20b.md" stays
// as it is.
TEST(PropfindParser, ReadsHrefsInDocumentOrder) {
  const std::vector<std::string> expected = {"/dav/Koofr/notes", "/dav/Koofr/notes/a%20b.md",
                                             "/dav/Koofr/notes/x&y.md",
                                             "/dav/Koofr/notes/a%20b.md"};
  const Parsed whole = parse(kKoofrListing);
  EXPECT_EQ(whole.hrefs, expected);
  EXPECT_TRUE(whole.complete);
  EXPECT_TRUE(whole.isMultistatus);

  // Pieces of one byte put breaks inside tags, names and references, so this passes only if the
  // parser carries its state and collected text from one feed to the next.
  const Parsed bytewise = parse(kKoofrListing, 1);
  EXPECT_EQ(bytewise.hrefs, expected);
  EXPECT_TRUE(bytewise.complete);
}

// The two flags vary separately: a multistatus cut short has complete false and isMultistatus
// true, while a well-formed HTML page has both false.
struct DocumentCase {
  const char* what;
  std::string document;
  std::vector<std::string> hrefs;
  bool complete;
  bool isMultistatus;
};

// Ten levels of entities that each repeat the one below ten times: 10^10 bytes if expanded.
std::string entityBomb() {
  std::string document =
      "<?xml version=\"1.0\"?><!DOCTYPE multistatus [<!ENTITY e0 \"xxxxxxxxxx\">";
  for (int level = 1; level <= 10; ++level) {
    document += "<!ENTITY e" + std::to_string(level) + " \"";
    for (int repeat = 0; repeat < 10; ++repeat) document += "&e" + std::to_string(level - 1) + ";";
    document += "\">";
  }
  // Apart from the declaration this is a normal listing with one response, so the refusal has to
  // come from the document type declaration and not from the root or the structure.
  return document + "]><multistatus>" + response("", "/n/&e10;.md") + "</multistatus>";
}

// Elements match by local name whatever their namespace, but a prefix still has to be declared, or
// the document is not well-formed. A response counts when it lies directly below the root and has
// an href. Another root, a declared ISO-8859-1 encoding or a document type declaration leaves no
// entries and both flags false, even if responses follow.
TEST(PropfindParser, MatchesByLocalNameAndRefusesOtherDocuments) {
  // The text ends after "x&a", inside a reference in the third href. The two closed responses
  // before it must stay, and the half-read one must add nothing.
  const std::string cutInThird = kKoofrListing.substr(0, kKoofrListing.find("x&amp;y.md") + 3);
  const DocumentCase cases[] = {
      {"default namespace",
       "<multistatus xmlns=\"DAV:\">" + response("", "/notes/a.md") + "</multistatus>",
       {"/notes/a.md"},
       true,
       true},
      {"no namespace",
       "<multistatus>" + response("", "/notes/a.md") + "</multistatus>",
       {"/notes/a.md"},
       true,
       true},
      {"another prefix",
       "<lp1:multistatus xmlns:lp1=\"DAV:\">" + response("lp1:", "/notes/a.md") +
           "</lp1:multistatus>",
       {"/notes/a.md"},
       true,
       true},
      {"white space around an href belongs to it",
       "<multistatus>" + response("", "\n  /notes/a.md ") + "</multistatus>",
       {"\n  /notes/a.md "},
       true,
       true},
      {"character references resolved",
       "<multistatus>" + response("", "/notes/&#x61;&lt;b&gt;&apos;.md") + "</multistatus>",
       {"/notes/a<b>'.md"},
       true,
       true},
      {"href text split by a CDATA section",
       "<multistatus>" + response("", "/notes/<![CDATA[a&b]]>.md") + "</multistatus>",
       {"/notes/a&b.md"},
       true,
       true},
      {"another namespace",
       "<x:multistatus xmlns:x=\"urn:odd\">" + response("x:", "/notes/a.md") + "</x:multistatus>",
       {"/notes/a.md"},
       true,
       true},
      {"a prefix that is not declared makes no well-formed document",
       "<D:multistatus>" + response("D:", "/notes/a.md") + "</D:multistatus>",
       {},
       false,
       false},
      {"empty multistatus", "<D:multistatus xmlns:D=\"DAV:\"/>", {}, true, true},
      {"cut in the middle of the third response",
       cutInThird,
       {"/dav/Koofr/notes", "/dav/Koofr/notes/a%20b.md"},
       false,
       true},
      {"utf-8 declared in lower case",
       "<?xml version=\"1.0\" encoding=\"utf-8\"?><multistatus>" + response("", "/n/\xC3\xBC.md") +
           "</multistatus>",
       {"/n/\xC3\xBC.md"},
       true,
       true},
      {"ISO-8859-1 declared",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><multistatus>" + response("", "/n/a.md") +
           "</multistatus>",
       {},
       false,
       false},
      {"root element is an error",
       "<?xml version=\"1.0\"?><D:error xmlns:D=\"DAV:\">" + response("D:", "/n/a.md") +
           "</D:error>",
       {},
       false,
       false},
      {"response not directly below the root",
       "<multistatus><x>" + response("", "/n/a.md") + "</x></multistatus>",
       {},
       true,
       true},
      {"HTML error page", "<html><body><h1>401 Unauthorized</h1></body></html>", {}, false, false},
      {"not XML", "Unauthorized", {}, false, false},
      {"empty body", "", {}, false, false},
      {"response without href",
       "<multistatus><response><status>HTTP/1.1 200 OK</status></response>" +
           response("", "/n/a.md") + "</multistatus>",
       {"/n/a.md"},
       true,
       true},
      {"entity expansion: a document type declaration makes no listing",
       entityBomb(),
       {},
       false,
       false},
      {"a harmless document type declaration makes no listing either",
       "<!DOCTYPE multistatus><multistatus>" + response("", "/n/a.md") + "</multistatus>",
       {},
       false,
       false},
      {"an external entity is not read",
       "<!DOCTYPE m [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><multistatus>" +
           response("", "/n/&x;.md") + "</multistatus>",
       {},
       false,
       false},
      {"broken later: the responses before it stay",
       "<multistatus>" + response("", "/n/a.md") + "<response><href>/n/b.md</hrf></response>",
       {"/n/a.md"},
       false,
       true},
  };
  for (const DocumentCase& c : cases) {
    const Parsed parsed = parse(c.document);
    EXPECT_EQ(parsed.hrefs, c.hrefs) << c.what;
    EXPECT_EQ(parsed.complete, c.complete) << c.what;
    EXPECT_EQ(parsed.isMultistatus, c.isMultistatus) << c.what;
    // The way a body is split must not change the outcome, so broken and refused documents have to
    // give the same hrefs in single bytes too.
    EXPECT_EQ(parse(c.document, 1).hrefs, c.hrefs) << c.what << ", fed byte by byte";
  }
}

// A response as servers send it for a note or a collection, with its ETag when given.
std::string propResponse(const std::string& href, const std::string& props) {
  // Uses the D: prefix without declaring it, so the result has to be wrapped by multistatus(),
  // which binds both D: and lp1: to DAV:. The props go in as raw XML.
  return "<D:response><D:href>" + href + "</D:href><D:propstat><D:prop>" + props +
         "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
}

std::string multistatus(const std::string& responses) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:multistatus xmlns:D=\"DAV:\" "
         "xmlns:lp1=\"DAV:\">" +
         responses + "</D:multistatus>";
}

struct EntryCase {
  const char* what;
  std::string responses;
  PropfindEntry entry;
};

// The ETag keeps its quotes and its W/ mark, and is empty when the response names none. An empty
// getetag, as in a propstat with status 404, does not keep a later propstat from supplying the
// value. With two hrefs in one response, the second is ignored.
TEST(PropfindParser, TakesEachResponsesETagAndWhetherItIsACollection) {
  const EntryCase cases[] = {
      {"Apache note",
       propResponse("/n/a.md", "<lp1:resourcetype/><lp1:getetag>\"c-5f3\"</lp1:getetag>"),
       {"/n/a.md", "\"c-5f3\"", false}},
      {"weak ETag kept as sent",
       propResponse("/n/a.md", "<lp1:getetag>W/\"c-5f3\"</lp1:getetag>"),
       {"/n/a.md", "W/\"c-5f3\"", false}},
      {"quotes as references",
       propResponse("/n/a.md", "<D:getetag>&quot;1a&quot;</D:getetag>"),
       {"/n/a.md", "\"1a\"", false}},
      {"no ETag",
       propResponse("/n/a.md", "<D:getcontentlength>5</D:getcontentlength>"),
       {"/n/a.md", "", false}},
      {"collection",
       propResponse("/n/sub/", "<D:resourcetype><D:collection/></D:resourcetype>"),
       {"/n/sub/", "", true}},
      {"collection with an ETag",
       propResponse("/n/sub",
                    "<lp1:resourcetype><D:collection/></lp1:resourcetype>"
                    "<lp1:getetag>\"1000-5f2\"</lp1:getetag>"),
       {"/n/sub", "\"1000-5f2\"", true}},
      {"collection in another namespace prefix",
       propResponse("/n/sub/", "<D:resourcetype><x:collection xmlns:x=\"DAV:\"/></D:resourcetype>"),
       {"/n/sub/", "", true}},
      {"ETag in a later propstat after an empty one",
       "<D:response><D:href>/n/a.md</D:href>"
       "<D:propstat><D:prop><D:getetag/></D:prop><D:status>HTTP/1.1 404 Not Found</D:status>"
       "</D:propstat><D:propstat><D:prop><D:getetag>\"2\"</D:getetag></D:prop>"
       "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>",
       {"/n/a.md", "\"2\"", false}},
      {"the first href of a response counts",
       "<D:response><D:href>/n/a.md</D:href><D:href>/n/b.md</D:href>"
       "<D:status>HTTP/1.1 200 OK</D:status></D:response>",
       {"/n/a.md", "", false}},
  };
  for (const EntryCase& c : cases) {
    const Parsed parsed = parse(multistatus(c.responses));
    // This has to be fatal, because the next check reads entries[0], which does not exist if the
    // parser found nothing.
    ASSERT_EQ(parsed.entries.size(), 1u) << c.what;
    EXPECT_EQ(parsed.entries[0], c.entry) << c.what;
    EXPECT_TRUE(parsed.complete) << c.what;
  }
}

// The first response sets the collection flag and an ETag, while the second has an empty
// resourcetype and no getetag. State left over would show as a note marked as a collection or
// carrying the first one's ETag.
TEST(PropfindParser, NothingOfOneResponseCarriesOverToTheNext) {
  const Parsed parsed = parse(multistatus(
      propResponse("/n/sub/",
                   "<D:resourcetype><D:collection/></D:resourcetype><D:getetag>\"1\"</D:getetag>") +
      propResponse("/n/a.md", "<D:resourcetype/>")));
  const std::vector<PropfindEntry> expected = {{"/n/sub/", "\"1\"", true}, {"/n/a.md", "", false}};
  EXPECT_EQ(parsed.entries, expected);
}

}  // namespace
}  // namespace vesk

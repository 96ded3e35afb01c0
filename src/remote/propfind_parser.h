#pragma once

#include <expat.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace vesk {

// One "response" of a multistatus document.
struct PropfindEntry {
  std::string href;
  std::string etag;           // the getetag property, "" when not given
  bool isCollection = false;  // resourcetype holds a collection

  bool operator==(const PropfindEntry&) const = default;
};

// Reads a WebDAV multistatus document as it arrives and keeps every "response" read to its end,
// in document order. Elements are matched by local name, whatever their namespace (DAV:, another
// or none). A document with a document type declaration is no listing. What it keeps is
// limited (kMaxKeptBytes in all): a document past that is not read further, like a broken one.
class PropfindParser {
 public:
  static constexpr std::size_t kMaxKeptBytes = 64 * 1024 * 1024;

  PropfindParser();
  PropfindParser(const PropfindParser&) = delete;
  PropfindParser& operator=(const PropfindParser&) = delete;

  void feed(const char* data, std::size_t size);
  // Marks the end of the document.
  void finish();

  // Whether the document is a multistatus document, read whole and well-formed.
  bool complete() const { return isMultistatus_ && !broken_ && finished_; }
  // Whether the root element is a multistatus element (the document may have broken off later).
  bool isMultistatus() const { return isMultistatus_; }
  const std::vector<PropfindEntry>& entries() const { return entries_; }

 private:
  static void XMLCALL onStart(void* self, const XML_Char* name, const XML_Char** attributes);
  static void XMLCALL onEnd(void* self, const XML_Char* name);
  static void XMLCALL onText(void* self, const XML_Char* text, int length);
  static void XMLCALL onDeclaration(void* self, const XML_Char* version, const XML_Char* encoding,
                                    int standalone);
  static void XMLCALL onDoctype(void* self, const XML_Char* name, const XML_Char* systemId,
                                const XML_Char* publicId, int hasInternalSubset);
  static void XMLCALL onSkippedEntity(void* self, const XML_Char* name, int isParameterEntity);
  void stop();
  void keep(std::string& into, const XML_Char* text, int length);

  std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser_;
  int depth_ = 0;
  bool isMultistatus_ = false;
  bool broken_ = false;
  bool finished_ = false;
  enum class Field { None, Href, Etag } field_ = Field::None;
  bool responseHasHref_ = false;
  PropfindEntry entry_;
  std::vector<PropfindEntry> entries_;
  std::size_t keptBytes_ = 0;
};

}  // namespace vesk

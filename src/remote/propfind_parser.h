#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "remote/expat_functions.h"

namespace vesk {

// Reads a WebDAV multistatus document as it arrives and keeps the href of every "response" read
// to its end, in document order. Elements are matched by local name, whatever their prefix.
class PropfindParser {
 public:
  PropfindParser();
  ~PropfindParser();
  PropfindParser(const PropfindParser&) = delete;
  PropfindParser& operator=(const PropfindParser&) = delete;

  void feed(const char* data, std::size_t size);
  // Marks the end of the document.
  void finish();

  // Whether the document is a multistatus document, read whole and well-formed.
  bool complete() const { return isMultistatus_ && !broken_ && finished_; }
  // Whether the root element is a multistatus element (the document may have broken off later).
  bool isMultistatus() const { return isMultistatus_; }
  // Why the document could not be read at all (the XML library is missing), or empty.
  const std::string& unavailable() const { return unavailable_; }
  const std::vector<std::string>& hrefs() const { return hrefs_; }

 private:
  static void XMLCALL onStart(void* self, const XML_Char* name, const XML_Char** attributes);
  static void XMLCALL onEnd(void* self, const XML_Char* name);
  static void XMLCALL onText(void* self, const XML_Char* text, int length);
  static void XMLCALL onDeclaration(void* self, const XML_Char* version, const XML_Char* encoding,
                                    int standalone);
  void stop();

  const ExpatFunctions* expat_;
  std::string unavailable_;
  XML_Parser parser_ = nullptr;
  int depth_ = 0;
  bool isMultistatus_ = false;
  bool broken_ = false;
  bool finished_ = false;
  bool inHref_ = false;
  bool responseHasHref_ = false;
  std::string href_;
  std::vector<std::string> hrefs_;
};

}  // namespace vesk

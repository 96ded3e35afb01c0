#pragma once

#include <expat.h>

#include <cstddef>
#include <string>
#include <vector>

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
  // Whether the root element is a multistatus element in UTF-8 (possibly broken off later).
  bool isMultistatus() const { return isMultistatus_ && !wrongEncoding_; }
  const std::vector<std::string>& hrefs() const { return hrefs_; }

 private:
  static void XMLCALL onStart(void* self, const XML_Char* name, const XML_Char** attributes);
  static void XMLCALL onEnd(void* self, const XML_Char* name);
  static void XMLCALL onText(void* self, const XML_Char* text, int length);
  static void XMLCALL onDeclaration(void* self, const XML_Char* version, const XML_Char* encoding,
                                    int standalone);
  void stop();

  XML_Parser parser_;
  int depth_ = 0;
  bool isMultistatus_ = false;
  bool wrongEncoding_ = false;
  bool broken_ = false;
  bool finished_ = false;
  bool inHref_ = false;
  bool responseHasHref_ = false;
  std::string href_;
  std::vector<std::string> hrefs_;
};

}  // namespace vesk

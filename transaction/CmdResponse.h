#pragma once
// CCmdResponse: the five standard fields of a lane answer's <CmdResponse>
// element and its two layouts, a whole <RStream> document or the element alone
// (a fragment that a caller places inside a larger document).
//
// Threads: a plain value; each instance belongs to the one thread using it.
// Values are inserted into the XML exactly as given: nothing is escaped.

#include <string>

class CCmdResponse {
 public:
  CCmdResponse();
  CCmdResponse(const CCmdResponse&) = default;
  CCmdResponse& operator=(const CCmdResponse&) = default;
  virtual ~CCmdResponse();

  // Both set ReturnCode ("%06d" of code), CmdStatus (from the status letter:
  // "A" Approved, "D" Declined, "S" Success, anything else Error), TextResponse
  // and UserTraceData; ResponseOrigin keeps its value. `extra` is written
  // verbatim right before the closing </CmdResponse> line.
  // BuildDocument returns the whole document: XML declaration, <RStream>, the
  // element, </RStream>. BuildFragment returns the element alone.
  std::string BuildDocument(int code, const std::string& status, const std::string& text,
                            const std::string& trace, const std::string& extra);
  std::string BuildFragment(int code, const std::string& status, const std::string& text,
                            const std::string& trace, const std::string& extra);

  // The status word for a status letter ("A", "D", "S"; anything else "Error").
  static std::string StatusWord(const std::string& status);

  std::string ResponseOrigin;  // "Server" or "Processor"
  std::string ReturnCode;      // six digits
  std::string CmdStatus;       // "Approved", "Declined", "Success" or "Error"
  std::string TextResponse;
  std::string UserTraceData;   // the lane's trace header, returned unchanged

 private:
  void SetFields(int code, const std::string& status, const std::string& text,
                 const std::string& trace);
  std::string Fragment(const std::string& extra) const;
};

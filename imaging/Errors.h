// The exception classes of the picture library. Every failure is an exception
// with a message text; ClassName is the name error reports and the picture
// tool show.
#pragma once

#include <exception>
#include <string>

namespace dov {

class Exception : public std::exception {
 public:
  explicit Exception(std::string Message) : message_(std::move(Message)) {}
  const std::string& Message() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }
  virtual const char* ClassName() const { return "Exception"; }

 private:
  std::string message_;
};

#define DOV_EXCEPTION_CLASS(Name, Base)                      \
  class Name : public Base {                                 \
   public:                                                   \
    using Base::Base;                                        \
    const char* ClassName() const override { return #Name; } \
  }

DOV_EXCEPTION_CLASS(EStreamError, Exception);
DOV_EXCEPTION_CLASS(EFOpenError, EStreamError);
DOV_EXCEPTION_CLASS(EFCreateError, EStreamError);
DOV_EXCEPTION_CLASS(EReadError, EStreamError);
DOV_EXCEPTION_CLASS(EWriteError, EStreamError);
DOV_EXCEPTION_CLASS(EInvalidGraphic, Exception);
DOV_EXCEPTION_CLASS(EJPEG, EInvalidGraphic);
DOV_EXCEPTION_CLASS(EInvalidGraphicOperation, Exception);
DOV_EXCEPTION_CLASS(EConvertError, Exception);
DOV_EXCEPTION_CLASS(EOutOfResources, Exception);

#undef DOV_EXCEPTION_CLASS

}  // namespace dov

// Exceptions that plug-ins and the native binding throw. The binding catches
// them by class at the interpreter boundary, so plug-ins must throw exactly
// these types (built from this header).
#pragma once

#include <exception>
#include <string>

class BrantelException : public std::exception {
public:
    const char* what() const noexcept override = 0;
};

class NotImplementedException : public BrantelException {
public:
    explicit NotImplementedException(const std::string& operation)
        : msg("Not implemented exception: " + operation) {}
    const char* what() const noexcept override { return msg.c_str(); }

private:
    std::string msg;
};

class PythonAPIException : public BrantelException {
public:
    PythonAPIException() : msg("Unexpected Python API Error") {}
    explicit PythonAPIException(const std::string& detail)
        : msg("Unexpected Python API Error: " + detail) {}
    const char* what() const noexcept override { return msg.c_str(); }

private:
    std::string msg;
};

class ParsingException : public BrantelException {
public:
    ParsingException() : msg("Parsing Error") {}
    explicit ParsingException(char unexpected)
        : msg(std::string("Parsing Error. Unexpected character: ") + unexpected) {}
    const char* what() const noexcept override { return msg.c_str(); }

private:
    std::string msg;
};

class FileException : public BrantelException {
public:
    explicit FileException(const std::string& path) : msg("Could not open file: " + path) {}
    const char* what() const noexcept override { return msg.c_str(); }

private:
    std::string msg;
};

class ParameterNotFoundException : public BrantelException {
public:
    explicit ParameterNotFoundException(const std::string& key)
        : msg("Key " + key + " not found in parameters list.") {}
    const char* what() const noexcept override { return msg.c_str(); }

private:
    std::string msg;
};

class IllegalSolverState : public BrantelException {
public:
    const char* what() const noexcept override {
        return "Illegal method call on solver on this state";
    }
};

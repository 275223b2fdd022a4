// Exceptions that plug-ins and the native binding throw. The binding catches
// them by class at the interpreter boundary, so plug-ins must throw exactly
// these types (built from this header).
#pragma once

#include <exception>
#include <sstream>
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

// A parameter value that the solver cannot take: of another type than the
// parameter's, or outside its range. Made by the form of the parameter:
//     throw ParameterValueException::integer("seed", 0, INT_MAX);
//     throw ParameterValueException::real("K", 0.0, 1.0);
//     throw ParameterValueException::boolean("phase");
class ParameterValueException : public BrantelException {
public:
    static ParameterValueException integer(const std::string& key, long long lower, long long upper) {
        return ParameterValueException(key, "an integer in [" + std::to_string(lower) + ", " +
                                                std::to_string(upper) + "]");
    }
    static ParameterValueException real(const std::string& key, double lower, double upper) {
        std::ostringstream domain;
        domain << "a real in [" << lower << ", " << upper << "]";
        return ParameterValueException(key, domain.str());
    }
    static ParameterValueException boolean(const std::string& key) {
        return ParameterValueException(key, "a bool in [False, True]");
    }
    const char* what() const noexcept override { return msg.c_str(); }

private:
    ParameterValueException(const std::string& key, const std::string& domain)
        : msg("Parameter " + key + " takes " + domain + ".") {}

    std::string msg;
};

// A variable beyond the highest that the solver's library can hold.
class VariableLimitException : public BrantelException {
public:
    VariableLimitException(long long variable, long long highest)
        : msg("Variable " + std::to_string(variable) + " is beyond the highest this solver can hold (" +
              std::to_string(highest) + ").") {}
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

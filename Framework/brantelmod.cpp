// Start-up of the native module: the module functions, the base type and
// the discovery of solver plug-ins in the folders of BRANTEL_SOLVERS.
#include <Python.h>
#include <dlfcn.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "branteldec.h"
#include "glob.h"
#include "pblibroad.h"
#include "registry.h"
#include "utils_module.h"

namespace {

const std::size_t MAX_STEM_LENGTH = 50;
// Plug-ins installed with the package, searched after the folders of
// BRANTEL_SOLVERS.
const char* const PACKAGE_PLUGIN_FOLDER = "plugins";

// The file that provided each plug-in name loaded so far.
using LoadedPlugins = std::map<std::string, std::string>;

// Null until module start-up, which the lookups below answer with nullptr. Appending may move the
// entries, so a pointer from find_serving_plugin must not be kept across a registration.
std::vector<SolverHandle>* solver_handlers = nullptr;

// The flags tell the interpreter how to call each function, so they must match its real signature
// behind the casts. The table's address also serves package_plugin_folder to locate this library
// on disk.
PyMethodDef sat_module_methods[] = {
    {"fast_int", reinterpret_cast<PyCFunction>(Utils_fast_parse_int), METH_VARARGS,
     "Convert a int string to integer number."},
    {"fast_int_list", reinterpret_cast<PyCFunction>(Utils_fast_parse_int_vect), METH_VARARGS,
     "Convert a int string list to integer number list."},
    {"load_cnf", reinterpret_cast<PyCFunction>(Utils_fast_parse_cnf), METH_VARARGS | METH_KEYWORDS,
     nullptr},
    {"load_wcnf", reinterpret_cast<PyCFunction>(Utils_fast_parse_wcnf), METH_VARARGS | METH_KEYWORDS,
     "Parse the whole wcnf file into a wcnf object.Optionally can load the clauses also in a object "
     "which implements the iSAT interface."},
    {"_pblib_at_most_into", PBLib_At_Most_Into, METH_VARARGS, nullptr},
    {"_pblib_incremental_at_most_into", PBLib_Incremental_At_Most_Into, METH_VARARGS, nullptr},
    {"_pblib_add_held", PBLib_Add_Held, METH_O, nullptr},
    {"_pblib_tighten_into", PBLib_Tighten_Into, METH_VARARGS, nullptr},
    {"_interrupt_requested", PyAbstractSolver_Interrupt_Requested, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef sat_module_def = {
    PyModuleDef_HEAD_INIT, "brantel.sat.quellon", "Solvers Python bindings", 0, sat_module_methods,
    nullptr, nullptr, nullptr, nullptr,
};

// The loader names a library that the plug-in needs and that is missing,
// not the plug-in itself; a second line then says which plug-in it was.
[[noreturn]] void loader_failure(const std::string& path) {
    const char* reason = dlerror();
    // Copied at once, because the loader owns the text and may overwrite it on its next call.
    std::string text = reason != nullptr ? reason : "unknown dynamic loader error";
    std::fprintf(stderr, "%s\n", text.c_str());
    if (text.find(path) == std::string::npos)
        std::fprintf(stderr, "the solver plug-in %s cannot be loaded\n", path.c_str());
    // A plug-in that cannot be loaded ends the whole process; no Python exception is raised for
    // it.
    std::exit(1);
}

void* required_export(void* handle, const std::string& path, const char* name) {
    // Drops any older loader error, so that the text printed by loader_failure belongs to this
    // lookup.
    dlerror();
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr) loader_failure(path);
    return symbol;
}

// Keeps what stands before the first dot, at most 50 characters: "abc.1.so" gives "abc".
std::string stem_of(const std::string& file_name) {
    return file_name.substr(0, file_name.find('.')).substr(0, MAX_STEM_LENGTH);
}

// The first plug-in of a name keeps it, so a user's folder can stand in for
// a shipped plug-in; a later one is closed again with a warning.
bool skip_repeated_name(const char* plugin_name, const std::string& path, void* handle, LoadedPlugins& loaded) {
    auto earlier = loaded.find(plugin_name);
    if (earlier == loaded.end()) {
        loaded.emplace(plugin_name, path);
        return false;
    }
    // The name is text inside the library, so the warning is issued before dlclose. When warnings
    // are turned into errors this leaves an exception set, which the caller looks for.
    PyErr_WarnFormat(PyExc_RuntimeWarning, 1, "solver plug-in %s in %s is skipped: %s already provides %s",
                     plugin_name, path.c_str(), earlier->second.c_str(), plugin_name);
    dlclose(handle);
    return true;
}

// Makes the solver type of one plug-in and binds it in the module. The
// type's names must outlive it, and types are never released.
bool register_plugin(PyObject* module, const std::string& path, const std::string& file_name,
                     LoadedPlugins& loaded) {
    // RTLD_LOCAL keeps the plug-ins apart, as they all export functions under the same names.
    void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) loader_failure(path);
    auto name_fn = reinterpret_cast<name_isat_solver_fn>(required_export(handle, path, BRANTEL_NAME_EXPORT));
    SolverHandle entry;
    entry.handle = handle;
    entry.create = reinterpret_cast<create_isat_solver_fn>(required_export(handle, path, BRANTEL_CREATE_EXPORT));
    entry.destroy = reinterpret_cast<destroy_isat_solver_fn>(required_export(handle, path, BRANTEL_DESTROY_EXPORT));
    dlerror();
    // The one optional export: a null pointer is stored as it is, and get_config checks for it.
    entry.configurable = reinterpret_cast<configurable_isat_solver_fn>(dlsym(handle, BRANTEL_CONFIGURABLE_EXPORT));
    const char* plugin_name = name_fn();
    // A skipped plug-in counts as success unless its warning became an exception.
    if (skip_repeated_name(plugin_name, path, handle, loaded)) return !PyErr_Occurred();

    auto* qualified_name = new std::string("sat.solvers." + stem_of(file_name));
    PyType_Slot slots[] = {
        {Py_tp_doc, const_cast<char*>(plugin_name)},
        {Py_tp_base, &PyAbstractSolver_Type},
        {Py_tp_dealloc, reinterpret_cast<void*>(PyPluginSolver_Dealloc)},
        {0, nullptr},
    };
    static_assert(sizeof(PyAbstractSolver) <= 400, "solver record outgrew the type's instance size");
    PyType_Spec spec = {qualified_name->c_str(), 400, 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, slots};
    PyObject* type = PyType_FromSpec(&spec);
    if (type == nullptr) return false;
    entry.tp = reinterpret_cast<PyTypeObject*>(type);
    // From here on error reports carry the plug-in's own name instead of "sat.solvers." and the
    // file stem. The text lies in the library, which therefore has to stay loaded as long as the
    // type.
    entry.tp->tp_name = plugin_name;
    solver_handlers->push_back(entry);
    // PyModule_AddObject takes over one reference when it succeeds, and the handler entry needs
    // another. On failure only the extra one is dropped.
    Py_INCREF(type);
    if (PyModule_AddObject(module, plugin_name, type) < 0) {
        Py_DECREF(type);
        return false;
    }
    return true;
}

// In sorted order, not the folder's listing order, which differs between
// file systems: of two plug-ins with one name, the same one is kept on every
// machine.
bool load_folder(PyObject* module, const std::string& folder, LoadedPlugins& loaded) {
    std::vector<std::string> file_names;
    // Matches are bare file names, so the folder is put in front again for loading. A folder
    // without matches adds nothing and is no failure.
    for (glob::glob match(folder + "/*.so"); match.is_valid(); match.next())
        file_names.push_back(match.current_match());
    std::sort(file_names.begin(), file_names.end());
    for (const std::string& file_name : file_names) {
        if (!register_plugin(module, folder + "/" + file_name, file_name, loaded)) return false;
    }
    return true;
}

// Cuts at each colon: "a::b" gives "a", "" and "b", while "a:" gives just "a" because the loop
// ends at the end of the text. An empty value gives no folders.
std::vector<std::string> split_folders(const std::string& value) {
    std::vector<std::string> folders;
    std::string::size_type start = 0;
    while (start < value.size()) {
        std::string::size_type colon = value.find(':', start);
        if (colon == std::string::npos) colon = value.size();
        folders.push_back(value.substr(start, colon - start));
        start = colon + 1;
    }
    return folders;
}

// Asks the loader which file holds this module's method table: for "/x/y/quellon.so" the answer is
// "/x/y/plugins". An empty string means the file is unknown, and discover_plugins then leaves this
// folder out.
std::string package_plugin_folder() {
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&sat_module_methods), &info) == 0 || info.dli_fname == nullptr)
        return std::string();
    std::string module_path = info.dli_fname;
    std::string::size_type slash = module_path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : module_path.substr(0, slash);
    return folder + "/" + PACKAGE_PLUGIN_FOLDER;
}

// The folder's canonical path, or the text itself when it names no folder.
std::string canonical(const std::string& folder) {
    char resolved[PATH_MAX];
    return realpath(folder.c_str(), resolved) != nullptr ? std::string(resolved) : folder;
}

// Compares canonical paths, so a link or a trailing slash does not hide a repeat. Searching the
// package folder twice would draw a warning for each plug-in in it.
bool listed_already(const std::vector<std::string>& folders, const std::string& folder) {
    std::string wanted = canonical(folder);
    for (const std::string& listed : folders)
        if (canonical(listed) == wanted) return true;
    return false;
}

bool discover_plugins(PyObject* module) {
    const char* listed = std::getenv("BRANTEL_SOLVERS");
    std::vector<std::string> folders = listed != nullptr ? split_folders(listed) : std::vector<std::string>{};
    std::string own_folder = package_plugin_folder();
    if (!own_folder.empty() && !listed_already(folders, own_folder)) folders.push_back(own_folder);
    // Shared by all folders, so a name repeated in another folder is noticed too. As the first one
    // wins, the package folder comes last.
    LoadedPlugins loaded;
    for (const std::string& folder : folders)
        if (!load_folder(module, folder, loaded)) return false;
    return true;
}

}  // namespace

// Matches the exact type only: a Python subclass of a plug-in type gets nullptr here, unlike in
// find_serving_plugin.
void* get_brantel_solver_handler(PyTypeObject* type) {
    if (solver_handlers == nullptr) return nullptr;
    for (const SolverHandle& entry : *solver_handlers)
        if (entry.tp == type) return entry.handle;
    return nullptr;
}

// Climbs the tp_base chain and stops at the nearest registered type. For a Python class derived
// from a plug-in type, the first round finds nothing and the second finds the plug-in's entry.
const SolverHandle* find_serving_plugin(PyTypeObject* type) {
    if (solver_handlers == nullptr) return nullptr;
    for (PyTypeObject* current = type; current != nullptr; current = current->tp_base)
        for (const SolverHandle& entry : *solver_handlers)
            if (entry.tp == current) return &entry;
    return nullptr;
}

PyMODINIT_FUNC PyInit_quellon(void) {
    PyObject* module = PyModule_Create(&sat_module_def);
    if (module == nullptr) return nullptr;
    // The base type must be filled and readied before discovery, because every plug-in type is
    // derived from it.
    PyAbstractSolver_Prepare_Type();
    if (PyType_Ready(&PyAbstractSolver_Type) < 0) {
        Py_DECREF(module);
        return nullptr;
    }
    // The static type is not owned by the module, so it gets a reference for PyModule_AddObject to
    // take over.
    Py_INCREF(&PyAbstractSolver_Type);
    if (PyModule_AddObject(module, "PyiSAT", reinterpret_cast<PyObject*>(&PyAbstractSolver_Type)) < 0) {
        Py_DECREF(&PyAbstractSolver_Type);
        Py_DECREF(module);
        return nullptr;
    }
    // An existing list means discovery was already started in this process; it is not run again.
    if (solver_handlers != nullptr) return module;
    solver_handlers = new std::vector<SolverHandle>();
    if (!discover_plugins(module)) {
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}

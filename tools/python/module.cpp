// _ostrel: the C++ half of the Python module ostrel. A plug-in object is a
// LoadedPlugin (ostrel/render/loaded_plugin.h) in its sandboxed process;
// ostrel.render is the renderer's own command line and stages. Every call
// that waits on the plug-in releases the GIL, takes the object for itself
// (a second thread gets an error, not a wait), and hears Ctrl-C: the
// signal's exception is kept, the render stopped, and the exception raised
// once the call is back.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/host/bridge_kinds.h"
#include "ostrel/host/sandbox.h"
#include "ostrel/render/loaded_plugin.h"
#include "ostrel/render/render.h"

namespace py = pybind11;

namespace ostrel {

namespace {

// The module's exceptions, made when it is imported (and kept by it).
struct Exceptions {
    PyObject* error = nullptr;
    PyObject* pluginError = nullptr;
    PyObject* crashed = nullptr;
    PyObject* hung = nullptr;
    PyObject* refused = nullptr;
};
Exceptions exceptions;

PyObject* makeException(py::module_& module, const char* name, const char* doc, PyObject* base) {
    PyObject* type =
        PyErr_NewExceptionWithDoc((std::string("ostrel.") + name).c_str(), doc, base, nullptr);
    if (type == nullptr) {
        throw py::error_already_set();
    }
    module.add_object(name, py::reinterpret_borrow<py::object>(type));
    return type;
}

[[noreturn]] void raise(PyObject* type, const std::string& message) {
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

// A failure as the exception that says it.
[[noreturn]] void raiseFault(RenderFault fault, const std::string& message) {
    switch (fault) {
    case RenderFault::crashed: raise(exceptions.crashed, message);
    case RenderFault::hung: raise(exceptions.hung, message);
    case RenderFault::refused: raise(exceptions.refused, message);
    case RenderFault::value: raise(PyExc_ValueError, message);
    case RenderFault::interrupted: raise(PyExc_KeyboardInterrupt, message);
    default: raise(exceptions.error, message);
    }
}

// Ctrl-C (or any signal with a Python handler) while the GIL is released:
// looked at from the waiting thread, the handler's exception kept until
// the call is back. Python runs handlers on its main thread alone.
class Interrupt {
public:
    Interrupt() = default;
    Interrupt(const Interrupt&) = delete;
    Interrupt& operator=(const Interrupt&) = delete;
    ~Interrupt() {
        if (caught) {
            Py_XDECREF(type);
            Py_XDECREF(value);
            Py_XDECREF(trace);
        }
    }
    // Called without the GIL.
    bool asked() {
        if (!caught) {
            py::gil_scoped_acquire gil;
            if (PyErr_CheckSignals() != 0) {
                PyErr_Fetch(&type, &value, &trace);
                caught = true;
            }
        }
        return caught;
    }
    // With the GIL: raises what the handler raised, if it did, with
    // `note` added where there is one.
    void raiseCaught(const std::string& note = "") {
        if (!caught) {
            return;
        }
        caught = false;
        PyErr_NormalizeException(&type, &value, &trace);
        if (!note.empty() && value != nullptr && PyObject_HasAttrString(value, "add_note")) {
            PyObject* added = PyObject_CallMethod(value, "add_note", "s", note.c_str());
            Py_XDECREF(added);
            PyErr_Clear();
        }
        PyErr_Restore(type, value, trace);
        throw py::error_already_set();
    }

private:
    std::atomic<bool> caught{false};
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* trace = nullptr;
};

// One thread at a time on a plug-in.
class Taken {
public:
    explicit Taken(std::atomic<bool>& busy) : busy(busy) {
        if (busy.exchange(true)) {
            raise(PyExc_RuntimeError,
                  "this plug-in is in use by another thread; give each thread a plug-in of its "
                  "own (ostrel.load)");
        }
    }
    ~Taken() { busy = false; }
    Taken(const Taken&) = delete;
    Taken& operator=(const Taken&) = delete;

private:
    std::atomic<bool>& busy;
};

// A plug-in's text: UTF-8 where it is, else the 8-bit text of the code
// page older plug-ins write (Latin-1 keeps every byte).
py::str pluginText(const std::string& text) {
    PyObject* decoded =
        PyUnicode_DecodeUTF8(text.data(), static_cast<py::ssize_t>(text.size()), "strict");
    if (decoded == nullptr) {
        PyErr_Clear();
        decoded =
            PyUnicode_DecodeLatin1(text.data(), static_cast<py::ssize_t>(text.size()), nullptr);
    }
    return py::reinterpret_steal<py::str>(decoded);
}

py::list listOf(const std::vector<std::string>& texts) {
    py::list list;
    for (const std::string& text : texts) {
        list.append(py::str(text));
    }
    return list;
}

std::string fourChars(std::int32_t id) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        text += static_cast<char>((static_cast<std::uint32_t>(id) >> shift) & 0xFF);
    }
    return text;
}

class ScriptPlugin {
public:
    ScriptPlugin(const std::string& path, int timeout) {
        run([&] { return loaded.load(path, timeout); });
    }

    py::dict facts() {
        PluginFacts f;
        run([&] { return loaded.facts(f); });
        const RecordInfo& r = f.record;
        py::dict d;
        d["path"] = f.path;
        d["kind"] = f.kind;
        d["entry"] = f.entry;
        d["identifier"] = pluginText(fourChars(r.uniqueID));
        d["unique_id"] = static_cast<std::uint32_t>(r.uniqueID);
        d["version"] = r.version;
        d["revision"] = static_cast<long long>(r.revision);
        d["inputs"] = r.numInputs;
        d["outputs"] = r.numOutputs;
        d["flags"] = py::tuple(listOf(f.flags));
        d["latency"] = f.latency ? py::object(py::int_(*f.latency)) : py::none();
        d["programs"] = r.numPrograms;
        d["parameters"] = r.numParams;
        d["instrument"] = f.instrument;
        return d;
    }

    py::list parameters() {
        std::vector<ParameterFacts> all;
        run([&] { return loaded.parameters(all); });
        py::list list;
        for (const ParameterFacts& p : all) {
            list.append(parameterTuple(p));
        }
        return list;
    }

    py::tuple parameter(const std::string& key) {
        ParameterFacts p;
        run([&] {
            std::int32_t index = 0;
            return loaded.find(key, index) && loaded.parameter(index, p);
        });
        return parameterTuple(p);
    }

    py::list set(const std::string& key, const std::string& value) {
        RenderReport report;
        run([&] { return loaded.set({key, value}, report); });
        return listOf(report.warnings);
    }

    py::list programNames() {
        std::vector<std::string> names;
        run([&] { return loaded.programNames(names); });
        py::list list;
        for (const std::string& name : names) {
            list.append(pluginText(name));
        }
        return list;
    }

    int program() {
        std::int32_t current = -1;
        run([&] { return loaded.program(current); });
        return current;
    }

    py::list selectProgram(const std::string& program) {
        RenderReport report;
        run([&] { return loaded.selectProgram(program, report); });
        return listOf(report.warnings);
    }

    py::tuple process(const std::optional<py::array_t<float, py::array::c_style>>& audio, int rate,
                      int blockSize, std::optional<double> tail, bool compensate,
                      std::optional<int> channels, bool reset, const std::string& midiFile,
                      const std::vector<std::pair<double, py::bytes>>& events) {
        Planes in;
        in.rate = rate;
        if (audio) {
            in.frames = static_cast<sf_count_t>(audio->shape(1));
            for (py::ssize_t c = 0; c < audio->shape(0); ++c) {
                in.planes.push_back(audio->data() + c * audio->shape(1));
            }
        }
        PlanesRender how;
        how.blockSize = blockSize;
        how.tail = tail;
        how.compensateLatency = compensate;
        how.channels = channels;
        how.reset = reset;
        how.midiFile = midiFile;
        for (const auto& [seconds, bytes] : events) {
            const std::string raw = bytes;
            how.events.push_back({seconds, std::vector<unsigned char>(raw.begin(), raw.end())});
        }
        std::vector<std::vector<float>> out;
        RenderReport report;
        run([&] { return loaded.render(in, how, out, report); });
        const auto frames = static_cast<py::ssize_t>(out.empty() ? 0 : out[0].size());
        py::array_t<float> result({static_cast<py::ssize_t>(out.size()), frames});
        for (std::size_t c = 0; c < out.size(); ++c) {
            std::memcpy(result.mutable_data() + static_cast<py::ssize_t>(c) * frames, out[c].data(),
                        out[c].size() * sizeof(float));
        }
        return py::make_tuple(result, listOf(report.warnings));
    }

    // The plug-in's state, for a render of a file in a process of its own.
    PluginState state() {
        PluginState kept;
        run([&] { return loaded.state(kept); });
        return kept;
    }

    py::list close() {
        if (!loaded.ready()) {
            return py::list();
        }
        run([&] { return loaded.close(); });
        const int left = loaded.strays();
        py::list notes;
        if (left > 0) {
            notes.append("the plug-in left " + std::to_string(left) + " process" +
                         (left == 1 ? "" : "es") + " running; ended");
        }
        return notes;
    }

    bool closed() const { return !loaded.ready(); }

private:
    static py::tuple parameterTuple(const ParameterFacts& p) {
        return py::make_tuple(p.index, pluginText(p.name), p.value, pluginText(p.display),
                              pluginText(p.label));
    }

    // `work` with the GIL released, the object taken and Ctrl-C heard;
    // its failure raised as the exception that says it.
    template <class Work>
    void run(Work work) {
        Taken taken(busy);
        Interrupt interrupt;
        loaded.stopWhen([&interrupt] { return interrupt.asked(); });
        bool ok = false;
        {
            py::gil_scoped_release free;
            ok = work();
        }
        loaded.stopWhen(nullptr);
        interrupt.raiseCaught(loaded.ready() ? ""
                                             : "ostrel: the plug-in did not finish within a second "
                                               "of it, and was ended; the object is closed");
        if (!ok) {
            raiseFault(loaded.fault(), loaded.error());
        }
    }

    LoadedPlugin loaded;
    std::atomic<bool> busy{false};
};

// ostrel.render: the command line's words, parsed by the renderer's own
// table, and one render with nothing printed. Answers the line that says
// what was written, the warnings, and the notes.
py::tuple renderFile(ScriptPlugin* plugin, const std::vector<std::string>& words) {
    RenderOptions options;
    const CommandLine commandLine = renderCommandLine(options);
    std::vector<std::string> operands;
    std::string error;
    if (commandLine.parse(words, operands, error) != CommandLine::Outcome::run ||
        !takeOperands(operands, options, error)) {
        raise(PyExc_ValueError, error.empty() ? "no render was asked for" : error);
    }
    if (plugin != nullptr) {
        options.givenState = std::make_shared<PluginState>(plugin->state());
    }
    RenderReport report;
    RenderFault fault = RenderFault::none;
    Interrupt interrupt;
    bool ok = false;
    {
        py::gil_scoped_release free;
        ok = renderQuietly(options, report, error, fault,
                           [&interrupt] { return interrupt.asked(); });
    }
    interrupt.raiseCaught();
    if (!ok) {
        raiseFault(fault, error);
    }
    return py::make_tuple(report.written, listOf(report.warnings), listOf(report.notes));
}

// The renderer's options: each one's name and whether it takes a value.
py::list renderOptions() {
    RenderOptions options;
    const CommandLine commandLine = renderCommandLine(options);
    py::list list;
    for (const Option& option : commandLine.table()) {
        list.append(py::make_tuple(option.name, !option.value.empty()));
    }
    return list;
}

}  // namespace

}  // namespace ostrel

PYBIND11_MODULE(_ostrel, module) {
    using namespace ostrel;
    // The interpreter's other children are its own, never a plug-in's.
    shareTheProcess();
    module.doc() = "The C++ half of ostrel: plug-ins in sandboxed processes.";
    module.attr("__version__") = OSTREL_VERSION;
    exceptions.error = makeException(module, "Error", "Something ostrel could not do.", nullptr);
    exceptions.pluginError =
        makeException(module, "PluginError", "The plug-in failed; the message says how and where.",
                      exceptions.error);
    exceptions.crashed =
        makeException(module, "PluginCrashed",
                      "The plug-in's process ended: it crashed, called exit, or was killed.",
                      exceptions.pluginError);
    exceptions.hung = makeException(module, "PluginHung",
                                    "The plug-in did not answer within its timeout, and was ended.",
                                    exceptions.pluginError);
    exceptions.refused = makeException(
        module, "PluginRefused",
        "The plug-in cannot be driven: its library, entry or record is not one a host can use.",
        exceptions.pluginError);

    py::class_<ScriptPlugin>(module, "Plugin")
        .def(py::init<const std::string&, int>(), py::arg("path"), py::arg("timeout"))
        .def("facts", &ScriptPlugin::facts)
        .def("parameters", &ScriptPlugin::parameters)
        .def("parameter", &ScriptPlugin::parameter)
        .def("set", &ScriptPlugin::set)
        .def("program_names", &ScriptPlugin::programNames)
        .def("program", &ScriptPlugin::program)
        .def("select_program", &ScriptPlugin::selectProgram)
        .def("process", &ScriptPlugin::process)
        .def("close", &ScriptPlugin::close)
        .def_property_readonly("closed", &ScriptPlugin::closed);
    module.def("render", &renderFile, py::arg("plugin").none(true), py::arg("words"));
    module.def("render_options", &renderOptions);
    module.def("look_for_bridges_in", &lookForBridgesIn, py::arg("folders"));
    module.def("sandbox_notice", &sandboxNotice);
    module.attr("LOWEST_RATE") = kLowestRate;
    module.attr("HIGHEST_RATE") = kHighestRate;
    module.attr("MOST_BLOCK_SIZE") = kMostBlockSize;
    module.attr("MOST_TAIL_SECONDS") = kMostTailSeconds;
}

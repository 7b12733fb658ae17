/* _quillon: the C library's calls for the package's Python layer
 * (quillon/__init__.py), which checks the arguments and builds the results
 * and exceptions. Built on the limited API, so one wheel serves every
 * CPython from 3.11 on; the library is linked in statically. The GIL is let
 * go while the library works: it keeps no state between calls, and the
 * caller's bytes stay exported (so unchanged) until the call returns. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <stdlib.h>
#include <string.h>

#include "quillon.h"

/* The report's bookmarks as a tuple of (offset, name bytes). */
static PyObject *bookmarks_tuple(const quillon_report *r) {
  PyObject *marks = PyTuple_New((Py_ssize_t)r->bookmark_count);
  for (size_t k = 0; marks && k < r->bookmark_count; ++k) {
    const quillon_bookmark *b = &r->bookmarks[k];
    PyObject *mark = Py_BuildValue("(ny)", (Py_ssize_t)b->offset, b->name);
    if (!mark || PyTuple_SetItem(marks, (Py_ssize_t)k, mark) < 0) {
      Py_DECREF(marks);
      return NULL;
    }
  }
  return marks;
}

/* The report as a tuple, in the order quillon/__init__.py reads it. */
static PyObject *report_tuple(const quillon_report *r) {
  PyObject *messages =
      r->messages ? PyUnicode_DecodeUTF8(r->messages, (Py_ssize_t)r->messages_length, "replace")
                  : PyUnicode_FromStringAndSize("", 0);
  if (!messages) return NULL;
  return Py_BuildValue(
      "(NnnnnnnnniiiiNNN)", messages, (Py_ssize_t)r->records, (Py_ssize_t)r->records_decoded,
      (Py_ssize_t)r->text_length, (Py_ssize_t)r->unmapped, (Py_ssize_t)r->first_unmapped_line,
      (Py_ssize_t)r->records_left_out, (Py_ssize_t)r->damaged_records, (Py_ssize_t)r->cut_record,
      r->cut_before, r->name_cut, r->version, r->unknown_version,
      PyUnicode_DecodeUTF8(r->name, (Py_ssize_t)strlen(r->name), "replace"),
      PyUnicode_DecodeUTF8(r->suggested_charset, (Py_ssize_t)strlen(r->suggested_charset),
                           "replace"),
      bookmarks_tuple(r));
}

/* The report's blocks, released. */
static void report_release(quillon_report *r) {
  quillon_free(r->messages);
  quillon_free(r->bookmarks);
  r->messages = NULL;
  r->bookmarks = NULL;
}

/* The options as the Python layer passes them, checked there:
 * (stored, binary, category, name, charset, unwrap, unwrap_width, lf,
 * max_output, format, chapters, bookmark_lines, bookmark_list), name,
 * charset and bookmark_lines NUL-free bytes or None, bookmark_list a tuple
 * of (offset, NUL-free name bytes). The strings point into the tuple's
 * objects, which outlive the call; the list of bookmarks is allocated
 * here: release it with options_release. */
static int options_of(PyObject *t, quillon_options *o) {
  const char *name = NULL, *charset = NULL, *lines = NULL;
  Py_ssize_t name_length = 0, charset_length = 0, lines_length = 0, max_output = 0;
  PyObject *list;
  quillon_options_init(o);
  if (!PyArg_ParseTuple(t, "iiiz#z#iiiniiz#O!", &o->stored, &o->binary, &o->category, &name,
                        &name_length, &charset, &charset_length, &o->unwrap, &o->unwrap_width,
                        &o->lf, &max_output, &o->format, &o->bookmarks, &lines, &lines_length,
                        &PyTuple_Type, &list)) {
    return -1;
  }
  o->name = name;
  o->charset = charset;
  o->max_output = (size_t)max_output;
  o->bookmark_lines = lines;
  Py_ssize_t count = PyTuple_Size(list);
  if (count == 0) return 0;
  quillon_bookmark *marks = PyMem_Calloc((size_t)count, sizeof(quillon_bookmark));
  if (!marks) {
    PyErr_NoMemory();
    return -1;
  }
  for (Py_ssize_t k = 0; k < count; ++k) {
    Py_ssize_t offset, length;
    if (!PyArg_ParseTuple(PyTuple_GetItem(list, k), "ny#", &offset, &marks[k].name, &length)) {
      PyMem_Free(marks);
      return -1;
    }
    marks[k].offset = (size_t)offset;
  }
  o->bookmark_list = marks;
  o->bookmark_count = (size_t)count;
  return 0;
}

static void options_release(quillon_options *o) {
  PyMem_Free((void *)o->bookmark_list);
  o->bookmark_list = NULL;
  o->bookmark_count = 0;
}

/* convert(encode, data, options) -> (result, bytes or None, report) */
static PyObject *convert(PyObject *self, PyObject *args) {
  (void)self;
  int encode;
  Py_buffer in;
  PyObject *option_tuple;
  if (!PyArg_ParseTuple(args, "py*O!", &encode, &in, &PyTuple_Type, &option_tuple)) return NULL;
  quillon_options options;
  if (options_of(option_tuple, &options) < 0) {
    PyBuffer_Release(&in);
    return NULL;
  }
  quillon_report report;
  quillon_report_init(&report);
  unsigned char *out = NULL;
  size_t size = 0;
  int r;
  PyThreadState *thread = PyEval_SaveThread();
  r = encode ? quillon_text_to_database(in.buf, (size_t)in.len, &options, &out, &size, &report)
             : quillon_database_to_text(in.buf, (size_t)in.len, &options, &out, &size, &report);
  PyEval_RestoreThread(thread);
  PyBuffer_Release(&in);
  options_release(&options);
  PyObject *data = NULL;
  if (out) {
    data = PyBytes_FromStringAndSize((const char *)out, (Py_ssize_t)size);
    quillon_free(out);
  } else {
    data = Py_NewRef(Py_None);
  }
  PyObject *info = data ? report_tuple(&report) : NULL;
  report_release(&report);
  if (!info) {
    Py_XDECREF(data);
    return NULL;
  }
  return Py_BuildValue("(iNN)", r, data, info);
}

/* ---- Streams ---------------------------------------------------------- */

/* Where a stream's write calls go while the GIL is away: gathered here and
 * made one bytes object once it is back, or, with a Python callable, handed
 * to it piece by piece (the GIL taken for each), so that a whole database
 * need not be held twice. */
typedef struct {
  char *bytes;
  size_t length;
  size_t capacity;
  PyObject *write;
} Sink;

/* What the write function returns when the callable raised: the exception
 * waits in the thread's state. */
#define SINK_RAISED (-1000)

static int sink_call(Sink *s, const void *bytes, size_t n) {
  PyGILState_STATE gil = PyGILState_Ensure();
  int r = 0;
  PyObject *piece = PyBytes_FromStringAndSize(bytes, (Py_ssize_t)n);
  PyObject *answer = piece ? PyObject_CallFunctionObjArgs(s->write, piece, NULL) : NULL;
  if (!answer) r = SINK_RAISED;
  Py_XDECREF(answer);
  Py_XDECREF(piece);
  PyGILState_Release(gil);
  return r;
}

static int sink_write(void *context, const void *bytes, size_t n) {
  Sink *s = context;
  if (s->write) return sink_call(s, bytes, n);
  if (n > s->capacity - s->length) {
    size_t capacity = s->capacity ? s->capacity : 65536;
    while (capacity - s->length < n) {
      if (capacity > ((size_t)PY_SSIZE_T_MAX) / 2) return QUILLON_E_NO_MEMORY;
      capacity *= 2;
    }
    char *grown = realloc(s->bytes, capacity);
    if (!grown) return QUILLON_E_NO_MEMORY;
    s->bytes = grown;
    s->capacity = capacity;
  }
  memcpy(s->bytes + s->length, bytes, n);
  s->length += n;
  return 0;
}

/* The sink's bytes as a bytes object (NULL when the callable raised); the
 * sink emptied. */
static PyObject *sink_take(Sink *s, int r) {
  PyObject *b = NULL;
  if (r != SINK_RAISED)
    b = PyBytes_FromStringAndSize(s->bytes ? s->bytes : "", (Py_ssize_t)s->length);
  free(s->bytes);
  s->bytes = NULL;
  s->length = s->capacity = 0;
  return b;
}

typedef struct {
  PyObject ob_base; /* PyObject_HEAD */
  int encode;
  quillon_decoder *decoder;
  quillon_encoder *encoder;
  /* Set while a call runs without the GIL: the library's stream is not
   * for two threads at once. Read and written under the GIL only. */
  int busy;
} Stream;

static PyObject *stream_type;

/* open_stream(encode, options) -> (result, _Stream or None) */
static PyObject *open_stream(PyObject *module, PyObject *args) {
  (void)module;
  int encode;
  PyObject *option_tuple;
  if (!PyArg_ParseTuple(args, "pO!", &encode, &PyTuple_Type, &option_tuple)) return NULL;
  quillon_options options;
  if (options_of(option_tuple, &options) < 0) return NULL;
  allocfunc alloc = (allocfunc)PyType_GetSlot((PyTypeObject *)stream_type, Py_tp_alloc);
  Stream *self = (Stream *)alloc((PyTypeObject *)stream_type, 0);
  if (!self) {
    options_release(&options);
    return NULL;
  }
  self->encode = encode;
  int r = QUILLON_OK;
  /* The library copies the options' strings and bookmarks. */
  if (encode) {
    self->encoder = quillon_encoder_create(&options, &r);
  } else {
    self->decoder = quillon_decoder_create(&options, &r);
  }
  options_release(&options);
  if (r != QUILLON_OK) {
    Py_DECREF(self);
    return Py_BuildValue("(iO)", r, Py_None);
  }
  return Py_BuildValue("(iN)", r, (PyObject *)self);
}

/* The stream for one call, or NULL with an exception; write None or a
 * callable. */
static int stream_claim(Stream *self, PyObject *write, Sink *sink) {
  if (self->busy) {
    PyErr_SetString(PyExc_RuntimeError, "quillon: the stream is in use by another thread");
    return -1;
  }
  if (!self->decoder && !self->encoder) {
    PyErr_SetString(PyExc_ValueError, "quillon: the stream is closed");
    return -1;
  }
  if (write != Py_None && !PyCallable_Check(write)) {
    PyErr_SetString(PyExc_TypeError, "quillon: write must be callable or None");
    return -1;
  }
  self->busy = 1;
  sink->write = write == Py_None ? NULL : write;
  return 0;
}

/* push(data, write) -> (result, bytes written) */
static PyObject *stream_push(PyObject *op, PyObject *args) {
  Stream *self = (Stream *)op;
  Py_buffer in;
  PyObject *write;
  if (!PyArg_ParseTuple(args, "y*O", &in, &write)) return NULL;
  Sink sink = {NULL, 0, 0, NULL};
  if (stream_claim(self, write, &sink) < 0) {
    PyBuffer_Release(&in);
    return NULL;
  }
  int r;
  PyThreadState *thread = PyEval_SaveThread();
  if (self->encode) {
    r = quillon_encoder_push(self->encoder, in.buf, (size_t)in.len, sink_write, &sink);
  } else {
    r = quillon_decoder_push(self->decoder, in.buf, (size_t)in.len, sink_write, &sink);
  }
  PyEval_RestoreThread(thread);
  self->busy = 0;
  PyBuffer_Release(&in);
  PyObject *data = sink_take(&sink, r);
  if (!data) return NULL;
  return Py_BuildValue("(iN)", r, data);
}

/* finish(write) -> (result, bytes written, report) */
static PyObject *stream_finish(PyObject *op, PyObject *args) {
  Stream *self = (Stream *)op;
  PyObject *write;
  if (!PyArg_ParseTuple(args, "O", &write)) return NULL;
  Sink sink = {NULL, 0, 0, NULL};
  if (stream_claim(self, write, &sink) < 0) return NULL;
  quillon_report report;
  quillon_report_init(&report);
  int r;
  PyThreadState *thread = PyEval_SaveThread();
  if (self->encode) {
    r = quillon_encoder_finish(self->encoder, sink_write, &sink, &report);
  } else {
    r = quillon_decoder_finish(self->decoder, sink_write, &sink, &report);
  }
  PyEval_RestoreThread(thread);
  self->busy = 0;
  PyObject *data = sink_take(&sink, r);
  PyObject *info = data ? report_tuple(&report) : NULL;
  report_release(&report);
  if (!info) {
    Py_XDECREF(data);
    return NULL;
  }
  return Py_BuildValue("(iNN)", r, data, info);
}

static void stream_release(Stream *self) {
  quillon_decoder_free(self->decoder);
  quillon_encoder_free(self->encoder);
  self->decoder = NULL;
  self->encoder = NULL;
}

static PyObject *stream_close(PyObject *op, PyObject *args) {
  Stream *self = (Stream *)op;
  (void)args;
  if (self->busy) {
    PyErr_SetString(PyExc_RuntimeError, "quillon: the stream is in use by another thread");
    return NULL;
  }
  stream_release(self);
  Py_RETURN_NONE;
}

static void stream_dealloc(PyObject *op) {
  PyTypeObject *type = Py_TYPE(op);
  stream_release((Stream *)op);
  freefunc free_slot = (freefunc)PyType_GetSlot(type, Py_tp_free);
  free_slot(op);
  Py_DECREF(type);
}

static PyMethodDef stream_methods[] = {
    {"push", stream_push, METH_VARARGS, "push(data, write) -> (result, bytes)"},
    {"finish", stream_finish, METH_VARARGS, "finish(write) -> (result, bytes, report)"},
    {"close", stream_close, METH_NOARGS, "close() releases the stream"},
    {NULL, NULL, 0, NULL},
};

static PyType_Slot stream_slots[] = {
    {Py_tp_dealloc, stream_dealloc},
    {Py_tp_methods, stream_methods},
    {Py_tp_doc, "The library's streaming decoder or encoder (made by open_stream)"},
    {0, NULL},
};

static PyType_Spec stream_spec = {
    "quillon._quillon._Stream",
    sizeof(Stream),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    stream_slots,
};

/* ---- The module ------------------------------------------------------- */

static PyObject *result_text(PyObject *self, PyObject *args) {
  (void)self;
  int r;
  if (!PyArg_ParseTuple(args, "i", &r)) return NULL;
  return PyUnicode_FromString(quillon_result_text(r));
}

static PyMethodDef module_methods[] = {
    {"convert", convert, METH_VARARGS, "convert(encode, data, options) -> (result, bytes, report)"},
    {"open_stream", open_stream, METH_VARARGS, "open_stream(encode, options) -> (result, stream)"},
    {"result_text", result_text, METH_VARARGS, "result_text(result) -> str"},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "quillon._quillon",
    "The Quillon C library, for the quillon package.",
    -1,
    module_methods,
    NULL,
    NULL,
    NULL,
    NULL,
};

PyMODINIT_FUNC PyInit__quillon(void) {
  PyObject *m = PyModule_Create(&module_def);
  if (!m) return NULL;
  if (!stream_type) stream_type = PyType_FromSpec(&stream_spec);
  if (!stream_type || PyModule_AddObject(m, "_Stream", Py_NewRef(stream_type)) < 0 ||
      PyModule_AddStringConstant(m, "version", quillon_version_string()) < 0) {
    Py_DECREF(m);
    return NULL;
  }
  return m;
}

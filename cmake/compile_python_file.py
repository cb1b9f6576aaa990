"""Run by morvel_embed_python_code (cmake/EmbedText.cmake) at build time as
    python compile_python_file.py <source> <output>
Writes the marshalled code object of <source>, compiled as the engine's preludes have always
been compiled at run time (file mode, "<string>" as the file name, the interpreter's own
optimisation level), so a prelude runs without the parser and compiler at every start."""
import marshal
import sys

source, output = sys.argv[1], sys.argv[2]
with open(source, "rb") as file:
    code = compile(file.read(), "<string>", "exec", dont_inherit=True)
with open(output, "wb") as file:
    file.write(marshal.dumps(code))

% Prints every variable of a MAT file as Octave loads it, one line per array:
%   <path> <class> <size> <values>
% numbers column-major with '%.17g', characters as their codes, sparse arrays as (row,col)=value
% triplets (0-based), struct fields and cell elements recursively. Used by mat_octave_check.py.
function mat_dump(file)
  s = load(file);
  names = fieldnames(s);
  for i = 1:numel(names)
    dump_node(names{i}, s.(names{i}));
  end
end

function dump_node(path, v)
  dims = sprintf('%dx', size(v));
  dims = dims(1:end-1);
  if issparse(v)
    [r, c, x] = find(v);
    t = '';
    for k = 1:numel(x)
      t = [t sprintf(' (%d,%d)=%.17g', r(k) - 1, c(k) - 1, x(k))];
    end
    printf('%s sparse %s%s\n', path, dims, t);
  elseif isstruct(v)
    f = fieldnames(v);
    printf('%s struct %s fields=%s\n', path, dims, strjoin(f', ','));
    for e = 1:numel(v)
      for k = 1:numel(f)
        dump_node(sprintf('%s(%d).%s', path, e - 1, f{k}), v(e).(f{k}));
      end
    end
  elseif iscell(v)
    printf('%s cell %s\n', path, dims);
    for e = 1:numel(v)
      dump_node(sprintf('%s{%d}', path, e - 1), v{e});
    end
  elseif ischar(v)
    printf('%s char %s%s\n', path, dims, sprintf(' %d', double(v(:))));
  else
    printf('%s %s %s%s\n', path, class(v), dims, sprintf(' %.17g', double(v(:))));
  end
end

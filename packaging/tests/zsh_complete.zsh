#!/bin/zsh -f
# Prints what zsh's completion system offers for command lines, by pressing
# TAB in a real interactive zsh on a pseudo-terminal. For each line given, in
# order: "line<TAB>LINE", then one "match<TAB>WORD" line per match and one
# "description<TAB>TEXT" line per description shown beside the candidates.
#
#   zsh -f zsh_complete.zsh FUNCTION_DIR 'varnolink ht' 'varnolink http 3000 --in'
#
# FUNCTION_DIR is put first on $fpath, as a vendor-completions folder is;
# compinit then finds the completion function there by its #compdef line.
emulate -L zsh
setopt err_exit

fpath_dir=$1
shift
work=$(mktemp -d)
trap 'zpty -d shell 2>/dev/null; rm -rf $work' EXIT

zmodload zsh/zpty
zpty shell "zsh -f -i"

# Records every match that a completion function adds, and the descriptions
# it displays with them, then adds them as usual; calls that only ask for
# matches back (-O, -A, -D) pass straight through. The terminal is made wide,
# since zsh cuts descriptions to fit its width.
zpty -w shell "stty columns 1000 rows 100; PS1='' PROMPT_EOL_MARK=''
fpath=(${(q)fpath_dir} \$fpath)
autoload -Uz compinit && compinit -u -d ${(q)work}/compdump
compadd() {
  if (( \$@[(I)-[OAD]] )); then builtin compadd \"\$@\"; return; fi
  local -a matches descriptions
  local index=\$@[(i)-d]
  (( index < \$# )) && descriptions=(\"\${(@P)\${@[index+1]}}\")
  builtin compadd -O matches \"\$@\"
  local word
  for word in \$matches; do print -r -- match\$'\t'\$word; done >> ${(q)work}/matches
  for word in \$descriptions; do print -r -- description\$'\t'\$word; done >> ${(q)work}/matches
  builtin compadd \"\$@\"
}
# Completes like TAB, then marks the end of it on the terminal: the next keys
# are only sent once the mark is seen, so they never arrive as type-ahead while
# the completion runs (zsh may cut a completion short when keys are waiting).
complete-and-mark() { zle complete-word; print -r -- COMP''LETED > /dev/tty; }
zle -N complete-and-mark
bindkey '^T' complete-and-mark
zstyle ':completion:*' menu no
zstyle ':completion:*' list-prompt ''
zstyle ':completion:*' select-prompt ''
print -r -- REA''DY"
zpty -r shell out '*READY*'

# Ctrl-T completes as TAB does and marks the end; then Ctrl-U clears the line
# and the next command marks that the line is done.
for line in "$@"; do
  zpty -w -n shell "$line"$'\C-t'
  zpty -r shell out '*COMPLETED*'
  zpty -w shell $'\C-u'"print -r -- DO''NE"
  zpty -r shell out '*DONE*'
  print -r -- line$'\t'$line
  if [[ -f $work/matches ]]; then
    cat $work/matches
    rm $work/matches
  fi
done
exit 0

import { useCallback, useEffect, useState } from 'react';
import { Edit3, Plus, Power, PowerOff, Terminal, Trash2, X } from 'lucide-react';
import { errorText, invoke } from '../../shell/bridge';
import { Button, Input } from '../../shell/controls';
import { useTwitchConnected } from '../../shell/twitchStatus';
import { ConnectionNotice } from '../../shared/ConnectionNotice';
import { Dialog } from '../../shared/Dialog';
import { FieldError, WholeNumberField, invalidProps, useFieldChecks } from '../../shared/CheckedField';
import { errorOf, noteOf, readRule, readStoredRule, ruleRoom } from '../../shared/fieldCheck';
import { takenBy, useChatTriggers } from '../../shared/chatTriggers';
import { FIELD_RULES } from '../../shared/fieldRules';
import {
  DEFAULT_COOLDOWN, builtInGroups, triggerRefusal, type TriggerInUse, DEFAULT_USER_COOLDOWN, COOLDOWN_RANGE, commandStats, sortCommands, withBang, withoutBang,
  type ChatCommand,
} from './commandsLogic';
import { TWITCH_TINT, ViewHeader } from '../../shared/ViewHeader';
import './commands.css';

interface CommandForm {
  trigger: string;
  response: string;
  description: string;
  cooldown: number;
  userCooldown: number;
}

const EMPTY_FORM: CommandForm = {
  trigger: '', response: '', description: '', cooldown: DEFAULT_COOLDOWN, userCooldown: DEFAULT_USER_COOLDOWN,
};

interface Editing extends CommandForm { id: string; enabled: boolean }

function editingFrom(c: ChatCommand): Editing {
  return {
    id: c.id, enabled: c.enabled, trigger: c.trigger, response: c.response, description: c.description ?? '',
    cooldown: c.cooldown_seconds ?? 0, userCooldown: c.user_cooldown_seconds ?? 0,
  };
}

function updateArgs(c: { id: string; enabled: boolean } & Omit<CommandForm, 'cooldown' | 'userCooldown'>, cooldown: number, userCooldown: number) {
  return {
    id: c.id, trigger: c.trigger.trim(), response: c.response, description: c.description,
    cooldownSeconds: cooldown, userCooldownSeconds: userCooldown, enabled: c.enabled,
  };
}

export function ChatCommandsView() {
  const [commands, setCommands] = useState<ChatCommand[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [adding, setAdding] = useState(false);
  const [form, setForm] = useState<CommandForm>(EMPTY_FORM);
  const [editing, setEditing] = useState<Editing | null>(null);
  const twitch = useTwitchConnected();

  const load = useCallback(async () => {
    setLoading(true);
    try {
      const list = await invoke<ChatCommand[]>('get_chat_commands', {});
      setCommands(Array.isArray(list) ? list : []);
      setError(null);
    } catch (err) {
      console.error('Failed to load commands:', err);
      setError('Failed to load commands');
      setCommands([]);
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => { void load(); }, [load]);
  // What the app answers in chat now: the built-in list, and what a custom trigger may not be.
  const triggers = useChatTriggers(true, commands);

  const add = async () => {
    if (!form.trigger.trim() || !form.response) {
      setError('Trigger and response are required');
      return;
    }
    try {
      await invoke('add_chat_command', {
        trigger: withBang(form.trigger.trim()), response: form.response, description: form.description,
        cooldownSeconds: form.cooldown, userCooldownSeconds: form.userCooldown,
      });
    } catch (err) {
      setError(`Failed to add command: ${errorText(err)}`);
      return;
    }
    await load();
    setAdding(false);
    setForm(EMPTY_FORM);
  };

  const save = async () => {
    if (!editing) return;
    try {
      await invoke('update_chat_command', updateArgs(editing, editing.cooldown, editing.userCooldown));
    } catch (err) {
      setError(`Failed to update command: ${errorText(err)}`);
      return;
    }
    await load();
    setEditing(null);
  };

  const toggle = async (c: ChatCommand) => {
    try {
      await invoke('update_chat_command', updateArgs({ ...c, enabled: !c.enabled }, c.cooldown_seconds, c.user_cooldown_seconds));
    } catch (err) {
      setError(`Failed to toggle command: ${errorText(err)}`);
      return;
    }
    await load();
  };

  const remove = async (c: ChatCommand) => {
    if (!window.confirm('Are you sure you want to delete this command?')) return;
    try {
      await invoke('delete_chat_command', { id: c.id });
    } catch (err) {
      setError(`Failed to delete command: ${errorText(err)}`);
      return;
    }
    await load();
  };

  const stats = commandStats(commands);
  return (
    <div className="commands-view animate-fade-in">
      <ViewHeader className="commands-head" icon={<Terminal size={22} />} tint={TWITCH_TINT} title="Chat Commands">
        <Button icon={<Plus size={16} />} onClick={() => setAdding(true)}>Add Command</Button>
      </ViewHeader>

      {error && (
        <div className="card commands-error" data-testid="commands-error">
          <span>{error}</span>
          <button type="button" className="modal-close" aria-label="Dismiss error" onClick={() => setError(null)}><X size={16} /></button>
        </div>
      )}

      {twitch === false && (
        <ConnectionNotice title="Twitch Not Connected">
          Your commands answer in chat only while Twitch is connected.
        </ConnectionNotice>
      )}

      <div className="commands-stats">
        {[['Total Commands', stats.total], ['Active', stats.active], ['Total Uses', stats.uses]].map(([label, n]) => (
          <div key={label} className="card commands-stat" data-testid="commands-stat">
            <div className="commands-stat-figure">{n}</div>
            <div className="commands-muted">{label}</div>
          </div>
        ))}
      </div>

      <section className="card" data-testid="your-commands">
        <h2 className="card-header">Your Commands</h2>
        {loading ? (
          <p className="empty-text">Loading commands...</p>
        ) : commands.length === 0 ? (
          <div className="commands-empty">
            <Terminal size={28} />
            <div className="commands-empty-title">No commands yet</div>
            <div className="commands-muted">Create your first custom chat command to get started</div>
            <Button size="sm" icon={<Plus size={14} />} onClick={() => setAdding(true)}>Create Command</Button>
          </div>
        ) : (
          <div className="commands-list">
            {sortCommands(commands).map((c) => (
              <div key={c.id} className={c.enabled ? 'commands-row' : 'commands-row off'} data-testid="command-row" data-id={c.id}>
                <div className="commands-row-main">
                  <div className="commands-trigger mono">{c.trigger}</div>
                  {takenBy(triggers, `command:${c.id}`) && (
                    <div className="input-hint commands-taken" data-testid="command-taken">⚠️ {takenBy(triggers, `command:${c.id}`)}</div>
                  )}
                  <div className="commands-response">{c.response}</div>
                </div>
                <span className="commands-uses">{c.use_count}×</span>
                <div className="row-gap">
                  <button type="button" className="commands-icon-btn" title={c.enabled ? 'Disable' : 'Enable'} aria-label={c.enabled ? 'Disable' : 'Enable'} onClick={() => void toggle(c)}>
                    {c.enabled ? <Power size={14} /> : <PowerOff size={14} />}
                  </button>
                  <button type="button" className="commands-icon-btn" title="Edit" aria-label="Edit" onClick={() => setEditing(editingFrom(c))}><Edit3 size={14} /></button>
                  <button type="button" className="commands-icon-btn danger" title="Delete" aria-label="Delete" onClick={() => void remove(c)}><Trash2 size={14} /></button>
                </div>
              </div>
            ))}
          </div>
        )}
      </section>

      <section className="card" data-testid="built-in">
        <h2 className="card-header">Built-in Commands</h2>
        <div className="commands-groups">
          {builtInGroups(triggers).map((g) => (
            <div key={g.group} className="commands-group">
              <h3 className="commands-group-title">{g.group}</h3>
              {g.rows.map(({ trigger, description, moderators }) => (
                <div key={trigger} className="commands-builtin">
                  <span className="commands-trigger mono">{trigger}</span>
                  <span className="commands-muted commands-builtin-text">{description}</span>
                  <span className={moderators ? 'badge badge-warning' : 'badge badge-success'}>{moderators ? 'Mod' : 'All'}</span>
                </div>
              ))}
            </div>
          ))}
        </div>
      </section>

      {adding && (
        <CommandDialog
          title="Add New Command" submit="Create Command" explain error={error}
          form={form} onChange={setForm} onTrigger={(typed) => typed} triggers={triggers} own="command:"
          onSubmit={() => void add()} onClose={() => setAdding(false)}
        />
      )}
      {editing && (
        <CommandDialog
          title="Edit Command" submit="Save Changes" explain={false} error={error}
          form={editing} onChange={(f) => setEditing({ ...editing, ...f })} onTrigger={withBang} triggers={triggers} own={`command:${editing.id}`}
          stored={commands.find((c) => c.id === editing.id)}
          onSubmit={() => void save()} onClose={() => setEditing(null)}
        />
      )}
    </div>
  );
}

interface DialogProps {
  title: string;
  submit: string;
  explain: boolean;
  error: string | null;
  form: CommandForm;
  onChange: (f: CommandForm) => void;
  // What the typed trigger (beside the fixed "!") is stored as.
  onTrigger: (typed: string) => string;
  onSubmit: () => void;
  onClose: () => void;
  /** What chat answers already, and the source this command's own trigger stands under. */
  triggers: TriggerInUse[];
  own: string;
  /** The command as stored, when editing one. */
  stored?: { response: string; description: string };
}

function CommandDialog({ title, submit, explain, error, form, onChange, onTrigger, onSubmit, onClose, triggers, own, stored }: DialogProps) {
  const set = (patch: Partial<CommandForm>) => onChange({ ...form, ...patch });
  const checks = useFieldChecks();
  // The "!" stands before the field; what is typed after it must make one word.
  // A field not yet typed in is refused on Create without a word against it; spaces alone are said.
  const typed = withBang(form.trigger.trim());
  const triggerError = form.trigger === '' ? ''
    : triggerRefusal(typed, triggers, own);
  // What the bot answers (its line breaks sent as spaces) and the list's line for it, as the back end reads them.
  // A text the command already holds passes unchanged, its refusal a note beside it.
  const oneLine = (text: string) => text.replaceAll('\n', ' ');
  const responseRead = readStoredRule(FIELD_RULES.commandResponse, oneLine(form.response), stored && oneLine(stored.response));
  const descriptionRead = readStoredRule(FIELD_RULES.commandDescription, form.description, stored?.description);
  const responseError = errorOf(responseRead);
  const descriptionError = errorOf(descriptionRead);
  const refused = checks.invalid || triggerError !== '' || responseError !== '' || descriptionError !== '';
  const submitChecked = () => { if (!refused) onSubmit(); };
  return (
    <Dialog testId="command-dialog" title={title} className="commands-dialog" bodyClassName="commands-form" closeOnOutside={false}
      onClose={onClose} onSubmit={submitChecked} footer={<>
        <Button variant="secondary" onClick={onClose}>Cancel</Button>
        <Button disabled={refused} onClick={submitChecked}>{submit}</Button>
      </>}>
      <div>
        <Input label="Trigger Command" aria-label="Trigger Command" placeholder="command" icon={<span className="commands-bang">!</span>}
          value={withoutBang(form.trigger)} onChange={(e) => set({ trigger: onTrigger(e.target.value) })} {...invalidProps('command-trigger-error', triggerError)} />
        <FieldError id="command-trigger-error" error={triggerError} room={ruleRoom(FIELD_RULES.commandTrigger)} />
        {explain && <p className="input-hint commands-line">Users will type !{withoutBang(form.trigger.trim()) || 'command'} in chat</p>}
      </div>
      <div className="input-wrap">
        <label className="input-label" htmlFor="command-response">Response Message</label>
        <textarea id="command-response" className="input commands-textarea" rows={3}
          placeholder="The message to send when the command is used..."
          value={form.response} onChange={(e) => set({ response: e.target.value })}
          {...invalidProps('command-response-error', responseError)} />
        <FieldError id="command-response-error" error={responseError} room={ruleRoom(FIELD_RULES.commandResponse)} hint={noteOf(responseRead)} />
        {explain && (
          <p className="input-hint">Use <code>{'{user}'}</code> for username, <code>{'{channel}'}</code> for channel name</p>
        )}
      </div>
      <div>
        <Input label="Description (optional)" placeholder="What does this command do?"
          value={form.description} onChange={(e) => set({ description: e.target.value })}
          {...invalidProps('command-description-error', descriptionError)} />
        <FieldError id="command-description-error" error={descriptionError} room={ruleRoom(FIELD_RULES.commandDescription)} hint={noteOf(descriptionRead)} />
      </div>
      <div className="commands-two">
        <WholeNumberField label="Global Cooldown (seconds)" range={COOLDOWN_RANGE} checks={checks} value={form.cooldown} onChange={(n) => set({ cooldown: n })} />
        <WholeNumberField label="Per-User Cooldown (seconds)" range={COOLDOWN_RANGE} checks={checks} value={form.userCooldown} onChange={(n) => set({ userCooldown: n })} />
      </div>
      {error && <p className="modal-error" data-testid="dialog-error">{error}</p>}
    </Dialog>
  );
}
